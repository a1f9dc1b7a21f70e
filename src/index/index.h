// What the other subsystems may use of the reference index.
#pragma once

#include "index/gene-offset.h"
#include "index/gene-value-index.h"
#include "index/quality-scoring.h"
#include "index/sorted-hashtable.h"
#include "index/zandrel-keys.h"
#include "index/index-builder.h"

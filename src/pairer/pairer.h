// Public face of the read-pair engine and its BAM writer.
#pragma once

#include "pairer/pairer-context.h"
#include "pairer/pairer-record.h"
#include "pairer/pairer-writer.h"

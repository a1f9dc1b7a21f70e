// What the other subsystems may use of the runtime foundations.
#pragma once

#include "foundation/HelperFunctions.h"
#include "foundation/aliases.h"
#include "foundation/annotation.h"
#include "foundation/hashtable.h"
#include "foundation/interval_merge.h"
#include "foundation/sorts.h"
#include "foundation/zandrel.h"
#include "foundation/zanlog.h"
#include "foundation/seek-zlib.h"

// What the other subsystems may use of the runtime foundations.
#pragma once

#include "foundation/HelperFunctions.h"
#include "foundation/hashtable.h"
#include "foundation/sorts.h"
#include "foundation/zandrel.h"
#include "foundation/zanlog.h"
#include "foundation/seek-zlib.h"

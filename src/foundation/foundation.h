// What the other subsystems may use of the runtime foundations.
#pragma once

#include "foundation/zandrel.h"
#include "foundation/zanlog.h"

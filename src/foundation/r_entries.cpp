// The entry points R calls by name.  Each cuts its joined argument string
// by the rule of the bridge table and runs its tool's main.
#include "foundation/bridge.h"
#include "foundation/tool_mains.h"
#include "foundation/zandrel.h"

#include "tools.h"

#include "foundation/tool_mains.h"

const harness_tool_t HARNESS_TOOLS[] = {
    {"buildindex", main_buildindex},
    {nullptr, nullptr},
};

#include "tools.h"

#include "foundation/tool_mains.h"

const harness_tool_t HARNESS_TOOLS[] = {
    {"corvani", corvani_main},
    {"readSummary", readSummary},
    {nullptr, nullptr},
};

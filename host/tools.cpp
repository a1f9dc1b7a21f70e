/*
 * Maps tool names to their mains; a null name ends it.
 */
#include "tools.h"

#include "foundation/tool_mains.h"

const harness_tool_t HARNESS_TOOLS[] = {
    {"corvani", corvani_main},
    {"readSummary", readSummary},
    {"buildindex", main_buildindex},
    {nullptr, nullptr},
};

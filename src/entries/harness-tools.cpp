// The tools the harness can run: one table beside the R entry points, so a
// tool that R reaches is reachable from the command line by the same main.
#include "entries/harness-tools.h"

#include "entries/tool-mains.h"

const harness_tool_t HARNESS_TOOLS[] = {
    {"corvani", corvani_main},
    {"readSummary", readSummary},
    {"buildindex", main_buildindex},
    {"zanlong", longread_mapping_R},
    {"matefix", main_read_matefix},
    {"tovarin", tovarin},
    {"ventrola", main_ventrola},
    {"sam2bed", sam2bed},
    {"plovena", R_flattenAnnotations},
    {"isovant", IsovantMain},
    {"gcannot", gc_annotation_main},
    {"align", main_align},
    {"junction", main_junction},
    {"pelmark", main_snp_calling_test},
    {"selvadon", findCommonVariants},
    {"kessimo", main_repeated_test},
    {nullptr, nullptr},
};

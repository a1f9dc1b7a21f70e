// The entry points R calls by name.  Each cuts its joined argument string
// by the rule of the bridge table and runs its tool's main.
#include "foundation/bridge.h"
#include "foundation/tool-call.h"
#include "entries/tool-mains.h"
#include "foundation/zandrel.h"
#include "tools/tools.h"
// Gives R one C-linkage function per tool, so the exported names and pointer parameters are the
// contract with the R side and cannot change alone. The wrappers taking n and args hand them to a
// bridge together with the tool's main. The entries with several typed pointers skip the string
// cutting and call a tools_ function inside call_pointer_entry. detectionCall_Main takes a ready
// argument vector instead.
extern "C" ZANDREL_EXPORT void R_readSummary_wrapper(int* n, char** args) { run_readSummary_bridge(n, args, readSummary); }
extern "C" ZANDREL_EXPORT void R_buildindex_wrapper(int* n, char** args) { run_fixed_slot_bridge(BRIDGE_COMMA, n, args, main_buildindex); }
// The bridge rule is chosen per tool and has to agree with how R joins that tool's arguments. This
// one, the SNP caller, align and junction use BRIDGE_COMMA_STACK.
extern "C" ZANDREL_EXPORT void R_zanlong_wrapper(int* n, char** args) { run_fixed_slot_bridge(BRIDGE_COMMA_STACK, n, args, longread_mapping_R); }
extern "C" ZANDREL_EXPORT void R_matefix_wrapper(int* n, char** args) { run_fixed_slot_bridge(BRIDGE_COMMA, n, args, main_read_matefix); }
extern "C" ZANDREL_EXPORT void R_tovarin_wrapper(int* n, char** args) { run_fixed_slot_bridge(BRIDGE_COMMA, n, args, tovarin); }
extern "C" ZANDREL_EXPORT void R_ventrola_wrapper(int* n, char** args) { run_fixed_slot_bridge(BRIDGE_COMMA, n, args, main_ventrola); }
extern "C" ZANDREL_EXPORT void R_sam2bed_wrapper(int* n, char** args) { run_fixed_slot_bridge(BRIDGE_COMMA, n, args, sam2bed); }
// The lambda captures the parameters by reference, so it must run before this function returns;
// the same holds for the other pointer entries below.
extern "C" ZANDREL_EXPORT void atgcContent(char** input, char** output, int* basewise) {
  call_pointer_entry([&] { tools_atgcContent(input, output, basewise); });
}
extern "C" ZANDREL_EXPORT void retrieve_sequence(char** input, char** output) {
  call_pointer_entry([&] { tools_retrieve_sequence(input, output); });
}
extern "C" ZANDREL_EXPORT void processExons(char** input, char** exon_output, char** gene_output) {
  call_pointer_entry([&] { tools_processExons(input, exon_output, gene_output); });
}
extern "C" ZANDREL_EXPORT void R_plovena_wrapper(int* n, char** args) { run_fixed_slot_bridge(BRIDGE_COMMA, n, args, R_flattenAnnotations); }
// Isovant has a cutting rule of its own, so switching it to the common comma rule would change how
// its arguments are split.
extern "C" ZANDREL_EXPORT void R_isovant_wrapper(int* n, char** args) { run_fixed_slot_bridge(BRIDGE_ISOVANT, n, args, IsovantMain); }
extern "C" ZANDREL_EXPORT void detectionCallAnnotation(char** exon_file, char** ir_file, char** species, int* bin_size) {
  call_pointer_entry([&] { tools_detectionCallAnnotation(exon_file, ir_file, species, bin_size); });
}
extern "C" ZANDREL_EXPORT void detectionCall(char** sam_file, char** exon_table, char** bin_table, char** output_stem) {
  call_pointer_entry([&] { tools_detectionCall(sam_file, exon_table, bin_table, output_stem); });
}
extern "C" ZANDREL_EXPORT void R_SNPcalling_wrapper(int* n, char** args) { run_fixed_slot_bridge(BRIDGE_COMMA_STACK, n, args, main_snp_calling_test); }
// Uses its own cutting rule, and its exported name has no _wrapper ending, unlike its neighbours;
// R finds it by exactly this name.
extern "C" ZANDREL_EXPORT void R_selvadon(int* n, char** args) { run_fixed_slot_bridge(BRIDGE_SELVADON, n, args, findCommonVariants); }
extern "C" ZANDREL_EXPORT void R_kessimoReads_wrapper(int* n, char** args) { run_fixed_slot_bridge(BRIDGE_COMMA, n, args, main_repeated_test); }
extern "C" ZANDREL_EXPORT void R_align_wrapper(int* n, char** args) { run_fixed_slot_bridge(BRIDGE_COMMA_STACK, n, args, main_align); }
extern "C" ZANDREL_EXPORT void R_junction_wrapper(int* n, char** args) { run_fixed_slot_bridge(BRIDGE_COMMA_STACK, n, args, main_junction); }
// Exported by name for callers that build an argument vector themselves.
extern "C" ZANDREL_EXPORT int detectionCall_Main(int argc, char** argv) {
  // The result goes back to the caller as an int, which the void entries above cannot do.
  return call_tool_main(gc_annotation_main, argc, argv);
}

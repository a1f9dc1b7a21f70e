// The entry points R calls by name.  Each cuts its joined argument string
// by the rule of the bridge table and runs its tool's main.
#include "foundation/bridge.h"
#include "entries/tool-mains.h"
#include "foundation/zandrel.h"
#include "tools/tools.h"
extern "C" ZANDREL_EXPORT void R_readSummary_wrapper(int* n, char** args) { run_readSummary_bridge(n, args, readSummary); }
extern "C" ZANDREL_EXPORT void R_buildindex_wrapper(int* n, char** args) { run_fixed_slot_bridge(BRIDGE_COMMA, n, args, main_buildindex); }
extern "C" ZANDREL_EXPORT void R_zanlong_wrapper(int* n, char** args) { run_fixed_slot_bridge(BRIDGE_COMMA_STACK, n, args, longread_mapping_R); }
extern "C" ZANDREL_EXPORT void R_matefix_wrapper(int* n, char** args) { run_fixed_slot_bridge(BRIDGE_COMMA, n, args, main_read_matefix); }
extern "C" ZANDREL_EXPORT void R_tovarin_wrapper(int* n, char** args) { run_fixed_slot_bridge(BRIDGE_COMMA, n, args, tovarin); }
extern "C" ZANDREL_EXPORT void R_ventrola_wrapper(int* n, char** args) { run_fixed_slot_bridge(BRIDGE_COMMA, n, args, main_ventrola); }
extern "C" ZANDREL_EXPORT void R_sam2bed_wrapper(int* n, char** args) { run_fixed_slot_bridge(BRIDGE_COMMA, n, args, sam2bed); }
// The pointer-argument entries print nothing and report nothing; an
// allocation failure just ends the call.
extern "C" ZANDREL_EXPORT void atgcContent(char** input, char** output, int* basewise) {
  try { tools_atgcContent(input, output, basewise); } catch (...) {}
}
extern "C" ZANDREL_EXPORT void retrieve_sequence(char** input, char** output) {
  try { tools_retrieve_sequence(input, output); } catch (...) {}
}
extern "C" ZANDREL_EXPORT void processExons(char** input, char** exon_output, char** gene_output) {
  try { tools_processExons(input, exon_output, gene_output); } catch (...) {}
}
extern "C" ZANDREL_EXPORT void R_plovena_wrapper(int* n, char** args) { run_fixed_slot_bridge(BRIDGE_COMMA, n, args, R_flattenAnnotations); }
extern "C" ZANDREL_EXPORT void R_isovant_wrapper(int* n, char** args) { run_fixed_slot_bridge(BRIDGE_ISOVANT, n, args, IsovantMain); }
extern "C" ZANDREL_EXPORT void detectionCallAnnotation(char** exon_file, char** ir_file, char** species, int* bin_size) {
  try { tools_detectionCallAnnotation(exon_file, ir_file, species, bin_size); } catch (...) {}
}
extern "C" ZANDREL_EXPORT void detectionCall(char** sam_file, char** exon_table, char** bin_table, char** output_stem) {
  try { tools_detectionCall(sam_file, exon_table, bin_table, output_stem); } catch (...) {}
}
extern "C" ZANDREL_EXPORT void R_SNPcalling_wrapper(int* n, char** args) { run_fixed_slot_bridge(BRIDGE_COMMA_STACK, n, args, main_snp_calling_test); }
extern "C" ZANDREL_EXPORT void R_selvadon(int* n, char** args) { run_fixed_slot_bridge(BRIDGE_SELVADON, n, args, findCommonVariants); }
extern "C" ZANDREL_EXPORT void R_kessimoReads_wrapper(int* n, char** args) { run_fixed_slot_bridge(BRIDGE_COMMA, n, args, main_repeated_test); }
extern "C" ZANDREL_EXPORT void R_align_wrapper(int* n, char** args) { run_fixed_slot_bridge(BRIDGE_COMMA_STACK, n, args, main_align); }
extern "C" ZANDREL_EXPORT void R_junction_wrapper(int* n, char** args) { run_fixed_slot_bridge(BRIDGE_COMMA_STACK, n, args, main_junction); }

// The argument-vector mains that R reaches through the bridge.  Each is
// defined in its own subsystem; the bridge is the only caller.
#pragma once
int readSummary(int argc, char** argv);
int corvani_main(int argc, char** argv);
int main_buildindex(int argc, char** argv);
int main_align(int argc, char** argv);
int main_junction(int argc, char** argv);
int longread_mapping_R(int argc, char** argv);
int main_read_matefix(int argc, char** argv);
int tovarin(int argc, char** argv);
int main_ventrola(int argc, char** argv);
int sam2bed(int argc, char** argv);
int R_flattenAnnotations(int argc, char** argv);
int IsovantMain(int argc, char** argv);
// The GC annotation builder; R reaches it by its exported name
// detectionCall_Main (entries), which no bridge calls.
int gc_annotation_main(int argc, char** argv);
extern "C" int detectionCall_Main(int argc, char** argv);
int main_snp_calling_test(int argc, char** argv);
int findCommonVariants(int argc, char** argv);
int main_repeated_test(int argc, char** argv);

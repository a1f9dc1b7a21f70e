// The argument-vector mains that R reaches through the bridge.  Each is
// defined in its own subsystem; the bridge is the only caller.
#pragma once
int readSummary(int argc, char** argv);
int corvani_main(int argc, char** argv);
int main_buildindex(int argc, char** argv);
int main_snp_calling_test(int argc, char** argv);
int findCommonVariants(int argc, char** argv);

// The argument-vector mains that R reaches through the bridge.  Each is
// defined in its own subsystem; the bridge is the only caller.
#pragma once
int readSummary(int argc, char** argv);
int corvani_main(int argc, char** argv);
int main_buildindex(int argc, char** argv);
int main_align(int argc, char** argv);
int main_junction(int argc, char** argv);
int longread_mapping_R(int argc, char** argv);

// zandrel-fullscan: the full-scan tool as a program of its own.
#include "index/fullscan.h"

int main(int argc, char** argv) { return fullscan_main(argc, argv) == 0 ? 0 : 1; }

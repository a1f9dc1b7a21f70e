// What other subsystems may use of the long-read aligner: its main.
#pragma once

// Aligns one FASTQ file of long reads against block 00 of an index and
// writes SAM or BAM.  0 on success, 1 on failure.
int longread_mapping_R(int argc, char** argv);

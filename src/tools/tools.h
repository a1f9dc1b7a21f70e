// The auxiliary tools are leaves: nothing else in the library uses them.
// Their mains are declared in entries/tool-mains.h; the pointer-argument
// entries R calls directly are declared here for the entry table.
#pragma once

void tools_atgcContent(char** input, char** output, int* basewise);
void tools_retrieve_sequence(char** input, char** output);
void tools_detectionCallAnnotation(char** exon_file, char** ir_file, char** species, int* bin_size);
void tools_detectionCall(char** sam_file, char** exon_table, char** bin_table, char** output_stem);
void tools_processExons(char** input, char** exon_output, char** gene_output);

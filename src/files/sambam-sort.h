// Coordinate sort of a SamBam_Writer's records: each worker's buffer is
// sorted and written as a temporary bin file, and at close the bins are
// merged into the BAM while its BAI index is built.
#pragma once

#include "files/sambam-writer.h"

// More bin files than this are merged in groups first.
inline constexpr int SAMBAM_SORT_MERGE_GROUP = 350;
inline constexpr unsigned int SAMBAM_BAI_PSEUDO_BIN = 37450;

// Sorts the records of a buffer and writes them as the next sort bin; the
// number of records, or -1 after raising the writer's error.
long long SamBam_writer_sort_buff_one_write(SamBam_Writer* writer, char* buff, long long buff_len, int thread_no);
// Sort keys: refID << 32 | pos, both read as unsigned.
int SamBam_writer_sort_buff_one_compare(unsigned long long key1, unsigned long long key2);
// Index chunks by start virtual offset.
int SamBam_writer_merge_chunks_compare(long long start1, long long start2);
// Merges bins in groups while more than SAMBAM_SORT_MERGE_GROUP remain.
int SamBam_writer_one_thread_merge_sortedbins(SamBam_Writer* writer);
// The final merge into the BAM with the BAI built on the way; 0 or -1.
int SamBam_writer_sort_bins_to_BAM(SamBam_Writer* writer);
// Deletes every bin file the writer still has.
void SamBam_writer_remove_sort_bins(SamBam_Writer* writer);
// "%s-%06d.sortedbin" of the writer's prefix.
void SamBam_writer_sort_bin_name(const SamBam_Writer* writer, int bin_no, char* name, int name_size);

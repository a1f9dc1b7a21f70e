// Window reassembly of one pile-up block: the reads of a window, the greedy
// extension of a starter read into rebuilt stretches, and the placement of
// a stretch back on the reference with probes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "aligner/aligner.h"

// Most indels one stretch placement reports, and what its 12 probes can give.
constexpr int REASSEMBLY_PROBES = 12;
constexpr int REASSEMBLY_MAX_INDELS = REASSEMBLY_PROBES - 1;
// Longest rebuilt extension on either side of a starter read.
constexpr int REASSEMBLY_MAX_REBUILT = 1000;

struct reassembly_read_t {
  std::string text;
  unsigned int position;  // block offset + 1; 0 for a mate-anchored read
  int quality_score;
};

struct reassembly_window_t {
  unsigned int bases_offered = 0;
  std::vector<reassembly_read_t> reads;
  std::vector<int> starter_read_no;  // read number + 1, 0 empty
  std::vector<int> starter_quality;
  // Seed -> read number x 10000 + read offset; only for windows of at
  // least 60 bases.
  std::unique_ptr<std::unordered_map<uint32_t, std::vector<uint32_t>>> seeds;
};

struct reassembly_allele_t {
  std::string text;
  float quality = 0;
};

// One window search from a starter read, in one direction.
struct reassembly_search_t {
  int calls = 0;
  std::string rebuilt;
  std::vector<reassembly_allele_t> alleles;  // decreasing size
  std::vector<char> used;                     // per read of the window
  long long total_matched_bases = 0;
  long long max_matched_bases = 0;
};

// The K-base seed at text (2 bits a base, first base highest).
uint32_t reassembly_seed(const char* text, int k);

// Runs the search of a window from read start_read_no; search_direction
// -1 backward, +1 forward.  The alleles are left in search.
void search_window(global_context_t* global_context, reassembly_window_t& window, reassembly_search_t& search,
                   int start_read_no, int search_direction);
// 1 when fewer than 3 bases of text are out-voted by the window's reads.
int rectify_read_text(global_context_t* global_context, const reassembly_window_t& window, const std::string& text);

// The indels of a stretch placed near window_start_pos.
struct stretch_placement_t {
  int indels = 0;
  unsigned int segment_start[REASSEMBLY_MAX_INDELS];
  int segment_length[REASSEMBLY_MAX_INDELS];
  int indel_length[REASSEMBLY_MAX_INDELS];  // positive: deleted bases
  int read_position[REASSEMBLY_MAX_INDELS];
  float quality[REASSEMBLY_MAX_INDELS];
  bool good_quality[REASSEMBLY_MAX_INDELS];
  unsigned int contig_start = 0, contig_end = 0;
  int head_removed = 0, tail_removed = 0;
};
// The number of indels found (0 to 3) with their places.
int full_indel_alignment(global_context_t* global_context, const std::string& stretch, unsigned int window_start_pos,
                         stretch_placement_t* placement);
// Supports a matching indel near best_pos or records a new one (type
// event_type); inserted_bases holds the inserted letters when indels < 0.
int put_long_indel_event(global_context_t* global_context, unsigned int best_pos, int indels, float indel_quality,
                         const char* inserted_bases, int event_type);

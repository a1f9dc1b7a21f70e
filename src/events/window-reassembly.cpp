// One pile-up block: its reads are rationed by quality into overlapping
// windows of 350 bases, each window's best reads are extended both ways
// into stretches, and every stretch placed with an indel gives long-indel
// events and a record of the reassembly FASTA.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#include "events/events.h"
#include "events/long-indel-pileup.h"
#include "events/reassembly.h"
#include "files/block-files.h"
#include "foundation/zanlog.h"

namespace {

constexpr int WINDOW_LENGTH = 350;
// Half a window, so neighbours overlap by 175 bases and window n starts at 175 x n within the
// block.
constexpr int WINDOW_STEP = 175;
constexpr unsigned int WINDOW_MIN_BASES = 60;
constexpr int CERTAIN_BOX = 12;
constexpr int UNCERTAIN_BOX = 50;
constexpr size_t SEED_VALUES_CAP = 400;
constexpr int FRESH_RANGE = 30;
constexpr int FASTA_LINE = 70;

struct pile_read {
  base_block_temp_read_t header;
  std::string bases, quals;
};

// 1 read, 0 end of file, -1 a damaged record.
int read_record(FILE* fp, pile_read& r) {
  const size_t got = fread(&r.header, 1, sizeof r.header, fp);
  // No bytes at a record boundary is the normal end; a partly read header is damage.
  if (got == 0 && feof(fp)) return 0;
  if (got != sizeof r.header || r.header.record_type != BLOCK_RECORD_READ) return -1;
  short len = 0;
  // The length is checked before the resizes, where a negative value cast to size_t would ask for
  // a huge buffer.
  if (fread(&len, sizeof len, 1, fp) != 1 || len < 1 || len > BLOCK_FILE_MAX_READ_LENGTH) return -1;
  r.bases.resize(static_cast<size_t>(len));
  r.quals.resize(static_cast<size_t>(len));
  if (fread(r.bases.data(), 1, r.bases.size(), fp) != r.bases.size()) return -1;
  if (fread(r.quals.data(), 1, r.quals.size(), fp) != r.quals.size()) return -1;
  return 1;
}

// Starts at 127 and loses 4, 2 or 1 per base below quality 14, 22 or 33: ten bases of quality 10
// and twenty of quality 30 leave 127 - 40 - 20 = 67. The floor of 1 and the top of 127 fit the
// unsigned char lists.
int read_quality_score(const std::string& quals) {
  int score = 127;
  for (char c : quals) {
    const int q = c - 33;
    if (q < 14) score -= 4;
    else if (q < 22) score -= 2;
    else if (q < 33) score -= 1;
  }
  return std::max(score, 1);
}

// Descending lists of the best scores offered to each box.
struct quality_boxes {
  int width;
  std::vector<unsigned char> scores;  // width per box
  std::vector<unsigned char> filled, accepted;

  quality_boxes(int box_width, unsigned int block_length)
      : width(box_width),
        scores((block_length / static_cast<unsigned int>(box_width) + 1) * static_cast<size_t>(box_width), 0),
        filled(block_length / static_cast<unsigned int>(box_width) + 1, 0),
        accepted(block_length / static_cast<unsigned int>(box_width) + 1, 0) {}

  // Offsets past the last box are clamped into it rather than running off the arrays.
  size_t box_of(unsigned int offset) const { return std::min<size_t>(offset / static_cast<unsigned int>(width), filled.size() - 1); }

  void offer(unsigned int offset, int score) {
    const size_t box = box_of(offset);
    unsigned char* list = &scores[box * static_cast<size_t>(width)];
    int at = 0;
    while (at < filled[box] && list[at] >= score) at++;
    // The box is full and its scores are all at least as good, so this one is dropped.
    if (at >= width) return;
    // In a full box the last score falls off the end; otherwise every entry moves down one place.
    const int keep = std::min<int>(filled[box], width - 1);
    memmove(list + at + 1, list + at, static_cast<size_t>(keep - at));
    list[at] = static_cast<unsigned char>(score);
    if (filled[box] < width) filled[box]++;
  }

  // Second-pass counterpart of offer: a read passes if it reaches the lowest score its box kept,
  // or any score if the box never filled. Ties could let through more reads than the box has
  // places, so acceptance stops at width + 1. Each window a read is offered to uses a place of its
  // own.
  bool accept(unsigned int offset, int score) {
    const size_t box = box_of(offset);
    const int last = filled[box] < width ? 0 : scores[box * static_cast<size_t>(width) + static_cast<size_t>(width - 1)];
    if (score < last || accepted[box] >= width + 1) return false;
    accepted[box]++;
    return true;
  }
};

// The windows a read is offered to: w0 and the next ones, up to count.
template <typename F>
void for_each_offer(unsigned int offset, bool certain, int multiplex, unsigned int windows, F&& f) {
  // Offset 800 gives 800 / 350 = 2 and so w0 = 4: a certain read goes to windows 4 and 5, which
  // start at 700 and 875. Both passes use this function, so they offer a read to the same windows.
  const unsigned int w0 = (offset / WINDOW_LENGTH) * 2;
  const int count = certain ? 2 : multiplex;
  for (int i = 0; i < count; i++) {
    const unsigned int w = w0 + static_cast<unsigned int>(i);
    if (w >= windows) break;
    f(w);
  }
}

// Keeps the best reads in falling order of score. An equal score goes behind the earlier read, and
// a read that beats none of a full list is dropped. Numbers are stored plus one because 0 marks an
// empty place.
void enter_starter(reassembly_window_t& w, int read_no, int score) {
  const size_t n = w.starter_read_no.size();
  for (size_t i = 0; i < n; i++) {
    if (w.starter_read_no[i] == 0 || w.starter_quality[i] < score) {
      for (size_t j = n - 1; j > i; j--) {
        w.starter_read_no[j] = w.starter_read_no[j - 1];
        w.starter_quality[j] = w.starter_quality[j - 1];
      }
      w.starter_read_no[i] = read_no + 1;
      w.starter_quality[i] = score;
      return;
    }
  }
}

bool write_fasta_record(global_context_t* g, const char* chro_name, const std::string& full,
                        const stretch_placement_t& p, const std::string& cigar, int cursor,
                        std::set<std::string>& written) {
  FILE* fp = g->long_insertion_FASTA_fp;
  if (!fp) return true;
  char *first_chro = nullptr, *last_chro = nullptr;
  int first = 0, last = 0;
  // Adding the removed head and subtracting the removed tail gives the reference span of the bases
  // actually written. A span that cannot be located yields no record, which is not an error.
  if (locate_gene_position(p.contig_start + static_cast<unsigned int>(p.head_removed), &g->chromosome_table,
                           &first_chro, &first) ||
      locate_gene_position(p.contig_end - static_cast<unsigned int>(p.tail_removed), &g->chromosome_table,
                           &last_chro, &last))
    return true;
  char header[MAX_CHROMOSOME_NAME_LEN + 64];
  snprintf(header, sizeof header, "%s-%u-%u-", chro_name, static_cast<unsigned int>(first),
           static_cast<unsigned int>(last - 1));
  // The closing match runs from the cursor to the removed tail. With 300 bases, head 10, tail 20
  // and 15 bases inserted at 110, the text is 100M15I155M, which adds up to the 270 bases written.
  const std::string name = header + cigar + std::to_string(static_cast<int>(full.size()) - cursor - p.tail_removed) + "M";
  // One record per stretch: a FASTA index takes every name once.
  if (!written.insert(name).second) return true;
  if (fprintf(fp, ">%s\n", name.c_str()) < 0) return false;
  const size_t from = static_cast<size_t>(p.head_removed);
  const size_t to = full.size() - static_cast<size_t>(p.tail_removed);
  for (size_t at = from; at < to; at += FASTA_LINE) {
    const size_t n = std::min<size_t>(FASTA_LINE, to - at);
    if (fwrite(full.data() + at, 1, n, fp) != n || fputc('\n', fp) == EOF) return false;
  }
  return true;
}

// Long indels of one stretch; false when the FASTA record cannot be written.
bool place_stretch(global_context_t* g, const char* chro_name, const std::string& full, unsigned int window_start,
                   float allele_quality, std::set<std::string>& written) {
  stretch_placement_t p;
  const int n = full_indel_alignment(g, full, window_start, &p);
  if (n <= 0) return true;
  std::string cigar;
  int cursor = p.head_removed;  // the CIGAR describes the written bases only
  bool carries_indel = false;
  indel_context_t* events = get_indel_context(g);
  for (int i = 0; i < n; i++) {
    const int d = p.indel_length[i];
    const int size = std::abs(d);
    if (size >= g->config.max_indel_length) continue;
    char piece[40];
    snprintf(piece, sizeof piece, "%dM%d%c", p.read_position[i] - cursor, size, d < 0 ? 'I' : 'D');
    cigar += piece;
    // An insertion uses up stretch bases, so the next match starts after it; a deletion uses none.
    cursor = d < 0 ? p.read_position[i] + size : p.read_position[i];
    carries_indel = true;
    // A split with three or more mismatches still shapes the CIGAR but gives no event.
    if (!p.good_quality[i] || !events) continue;
    // The first reference base after the left part; put_long_indel_event records P - 1 as the
    // small side.
    const unsigned int P = p.segment_start[i] + static_cast<unsigned int>(p.segment_length[i]);
    const float Q = p.quality[i] * allele_quality;
    bool fresh = true;
    chromosome_event_t* found[MAX_EVENTS_AT_POSITION];
    // Looks 30 bases to the left and 29 to the right. An event of equal or better quality blocks
    // the new one, and weaker ones are marked removed. The scan does not stop at a blocker, so
    // weaker neighbours go even when nothing is added.
    for (unsigned int side = P >= FRESH_RANGE ? P - FRESH_RANGE : 0; side < P + FRESH_RANGE; side++) {
      const int k = search_event(g, events->event_entry_table, events->event_space_dynamic, side,
                                 EVENT_SEARCH_BY_SMALL_SIDE, EVENT_MASK_ALL_INDELS, found);
      for (int j = 0; j < k; j++) {
        if (found[j]->event_quality >= Q) fresh = false;
        else found[j]->event_type = CHRO_EVENT_TYPE_REMOVED;
      }
    }
    if (fresh) put_long_indel_event(g, P, d, Q, full.c_str() + p.read_position[i], CHRO_EVENT_TYPE_LONG_INDEL);
  }
  if (!carries_indel) return true;
  return write_fasta_record(g, chro_name, full, p, cigar, cursor, written);
}

}  // namespace

// Reads the file twice: the first pass collects the scores of each box, the second admits reads
// against those final cut-offs and indexes their seeds. The windows are then searched in order. A
// file that cannot be opened returns 0; a damaged record or a failed FASTA write returns -1.
int finalise_pileup_file(global_context_t* global_context, const char* temp_file_name, const char* chro_name,
                         int block_no) {
  const configuration_t& c = global_context->config;
  FILE* fp = fopen(temp_file_name, "rb");
  if (!fp) return 0;
  print_in_box(80, 0, 0, "Processing %s", temp_file_name);
  const unsigned int block_length = static_cast<unsigned int>(BASE_BLOCK_LENGTH);
  const unsigned int block_start = static_cast<unsigned int>(block_no) * block_length;
  const unsigned int block_linear = linear_gene_position(&global_context->chromosome_table, chro_name, block_start);
  const unsigned int windows = 2 * (block_length / WINDOW_LENGTH + 1);
  std::vector<reassembly_window_t> window(windows);
  quality_boxes certain_boxes(CERTAIN_BOX, block_length), uncertain_boxes(UNCERTAIN_BOX, block_length);
  const int multiplex = c.reassembly_window_multiplex;
  const int k = c.reassembly_zandrel_length;
  const size_t starters = static_cast<size_t>(std::max(1, c.reassembly_start_read_number));

  pile_read r;
  int got = 0;
  while (multiplex >= 1 && (got = read_record(fp, r)) == 1) {
    if (r.header.pos < block_start) continue;
    const unsigned int offset = r.header.pos - block_start;
    // Strand 1 selects the small boxes and keeps the read's own position; other reads use the
    // large boxes and are stored with position 0.
    const bool certain = r.header.strand == 1;
    const int score = read_quality_score(r.quals);
    for_each_offer(offset, certain, multiplex, windows, [&](unsigned int w) {
      // Counts every base offered, before rationing, so the 60-base test below does not depend on
      // what is accepted later.
      window[w].bases_offered += static_cast<unsigned int>(r.bases.size());
      (certain ? certain_boxes : uncertain_boxes).offer(offset, score);
    });
  }
  if (multiplex >= 1 && got < 0) {
    fclose(fp);
    Rprintf("ERROR: Unable to parse piles\n");
    return -1;
  }
  fclose(fp);
  if (multiplex < 1) return 0;
  for (reassembly_window_t& w : window) {
    if (w.bases_offered < WINDOW_MIN_BASES) continue;
    // A non-null seed table also marks the window as in use; the second pass and the search loop
    // skip windows without one.
    w.seeds = std::make_unique<std::unordered_map<uint32_t, std::vector<uint32_t>>>();
    w.starter_read_no.assign(starters, 0);
    w.starter_quality.assign(starters, 0);
  }

  fp = fopen(temp_file_name, "rb");
  if (!fp) return 0;
  while ((got = read_record(fp, r)) == 1) {
    if (r.header.pos < block_start) continue;
    const unsigned int offset = r.header.pos - block_start;
    const bool certain = r.header.strand == 1;
    const int score = read_quality_score(r.quals);
    for_each_offer(offset, certain, multiplex, windows, [&](unsigned int wn) {
      reassembly_window_t& w = window[wn];
      if (!w.seeds) return;
      // This comes after the seed test so that windows not in use take no places in the box.
      if (!(certain ? certain_boxes : uncertain_boxes).accept(offset, score)) return;
      // The number the read will have once it is appended below; seeds and starter list refer to
      // it before that.
      const int read_no = static_cast<int>(w.reads.size());
      enter_starter(w, read_no, score);
      for (int i = 0; i + k <= static_cast<int>(r.bases.size()); i++) {
        std::vector<uint32_t>& values = (*w.seeds)[reassembly_seed(r.bases.data() + i, k)];
        // Read 12 at offset 34 is stored as 120034. Seeds that already have 400 places take no
        // more, which bounds the cost of repeats.
        if (values.size() < SEED_VALUES_CAP) values.push_back(static_cast<uint32_t>(read_no) * 10000u + static_cast<uint32_t>(i));
      }
      w.reads.push_back({r.bases, certain ? offset + 1 : 0, score});
    });
  }
  fclose(fp);
  if (got < 0) {
    Rprintf("ERROR: cannot parse piles.\n");
    return -1;
  }

  // Shared by all windows, since overlapping ones can rebuild the same stretch.
  std::set<std::string> written;
  reassembly_search_t backward, forward;
  for (unsigned int wn = 0; wn < windows; wn++) {
    reassembly_window_t& w = window[wn];
    if (!w.seeds) continue;
    const unsigned int window_start = block_linear + WINDOW_STEP * wn;
    for (size_t s = 0; s < w.starter_read_no.size(); s++) {
      if (!w.starter_read_no[s]) continue;
      const int start_read = w.starter_read_no[s] - 1;
      search_window(global_context, w, backward, start_read, -1);
      search_window(global_context, w, forward, start_read, 1);
      const std::string& middle = w.reads[static_cast<size_t>(start_read)].text;
      // Every backward extension is paired with every forward one: two and three give six
      // stretches. The first empty text ends a list.
      for (const reassembly_allele_t& a : backward.alleles) {
        if (a.text.empty()) break;
        for (const reassembly_allele_t& b : forward.alleles) {
          if (b.text.empty()) break;
          const std::string full = a.text + middle + b.text;
          if (!place_stretch(global_context, chro_name, full, window_start, a.quality * b.quality, written))
            return -1;
        }
      }
    }
    // Seeds and read texts are released window by window, so memory shrinks as the search
    // advances.
    w.seeds.reset();
    w.reads.clear();
  }
  return 0;
}

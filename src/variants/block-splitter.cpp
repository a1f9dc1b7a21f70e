// The block splitter: one pass over a SAM/BAM file that writes the aligned
// bases of every kept read into the block files of their chromosome blocks
// and collects the CIGAR indels.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "files/block-files.h"
#include "files/input-probe.h"
#include "files/sambam-file.h"
#include "foundation/HelperFunctions.h"
#include "foundation/zandrel.h"
#include "foundation/zanlog.h"
#include "variants/indel-events.h"
#include "variants/split-internal.h"
#include "variants/variants.h"

namespace {

constexpr long long FILE_POOL_BUCKETS = 11011;
// Long enough for the SAM text of any record the BAM reader converts (it
// keeps at most 2,999 bases); a longer SAM line is cut by the reader and
// then refused here, as its qualities no longer match its bases.
constexpr int SPLIT_LINE_BUFFER = 256 * 1024;
// Paired reads whose template length is 0 or above this are left out; 500000 itself still passes.
constexpr unsigned int MAX_PAIR_DISTANCE = 500000;
// Shorter pieces are not written, including those left over when a run is cut at a block boundary.
constexpr int MIN_PIECE_BASES = 5;

// One kept alignment line.
struct split_read_t {
  std::string name, chro, cigar, seq, qual;
  int flags = 0, mapq = 0, rl = 0;
  unsigned int pos = 0, mate_pos = 0, number = 0;
  bool pairable = false;  // paired, with its mate on the same chromosome
  // Points into the caller's chromosome table, which must outlive the read.
  const chromosome_t* known = nullptr;
};

// The 0-based field of a tab-separated line, as a view.
bool sam_field(const char* line, int index, const char** start, size_t* len) {
  // Returns false, with the outputs untouched, when the line has fewer fields. Index 0 is the read
  // name, and the view is not zero-terminated.
  const char* p = line;
  for (int f = 0; f < index; f++) {
    p = strchr(p, '\t');
    if (!p) return false;
    p++;
  }
  const char* e = p;
  while (*e && *e != '\t' && *e != '\n' && *e != '\r') e++;
  *start = p;
  *len = static_cast<size_t>(e - p);
  return true;
}

// Stops at the first character that is no digit, so an empty field gives 0. Larger numbers become
// UINT32_MAX, and returning at once keeps the sum from wrapping.
unsigned int field_digits(const char* p, size_t len) {
  unsigned long long v = 0;
  for (size_t i = 0; i < len && p[i] >= '0' && p[i] <= '9'; i++) {
    v = v * 10 + (p[i] - '0');
    if (v > UINT32_MAX) return UINT32_MAX;
  }
  return static_cast<unsigned int>(v);
}

// Takes the reads one by one and writes their pieces. In mode 1 a read whose mate is on the same
// chromosome waits in pending_ until the mate comes or can no longer come. That test expects input
// sorted by position; in other input a mate may be flushed early, and the two then keep separate
// read numbers. The caller must call finish() after the last read. All pointers are borrowed, and
// mapped and events may be null.
class block_splitter {
 public:
  block_splitter(const char* prefix, HashTable* pool, int mode, int ignored, unsigned long long* mapped,
                 HashTable* events)
      : prefix_(prefix), pool_(pool), mode_(mode), ignored_(ignored < 0 ? 0 : ignored), mapped_(mapped),
        events_(events) {}

  // 0, or the split's failure code; after a failure nothing more is written.
  int status() const { return status_; }

  // Handles one kept read (mates are paired up first in mode 1).
  void take(split_read_t&& read) {
    if (status_) return;
    // Mode 0 writes one record without bases per read, so there is no overlap of mates to care
    // for.
    if (mode_ == 0) {
      write_header_only(read);
      return;
    }
    // Comes before the lookup, so that reads left from another chromosome cannot be taken for the
    // mate: the keys hold no chromosome name.
    flush_pending_before(read);
    if (!read.pairable) {
      write_pieces(read, read.number);
      return;
    }
    // The mate stored itself under its own position first, so the two positions are swapped here.
    // A read at 100 with its mate at 300 waits as "name 100 300"; the mate at 300 asks for its
    // mate position 100 and then its own 300.
    std::string mate_key = read.name + '\t' + std::to_string(read.mate_pos) + '\t' + std::to_string(read.pos);
    auto it = pending_.find(mate_key);
    // 0xC0 covers the first-in-pair and second-in-pair bits. They must differ, or a repeated line
    // of the same end would pass for the mate when both positions are equal.
    if (it != pending_.end() && (it->second.read.flags & 0xC0) != (read.flags & 0xC0)) {
      // The two mates follow each other in every block file under one
      // read number, so the pile-up counts their overlap once.
      pending_read_t first = std::move(it->second);
      // This erases the map entry, so the read had to be moved out beforehand.
      forget(it);
      unsigned int number = first.read.number;
      write_pieces(first.read, number);
      write_pieces(read, number);
      return;
    }
    std::string key = read.name + '\t' + std::to_string(read.pos) + '\t' + std::to_string(read.mate_pos);
    auto same = pending_.find(key);
    // The map holds one read per key. The older read is written alone to make room; otherwise the
    // emplace below would drop the new read and leave an order entry that belongs to no read of
    // its own.
    if (same != pending_.end()) {
      pending_read_t older = std::move(same->second);
      forget(same);
      write_pieces(older.read, older.read.number);
    }
    // Once sorted input has passed the greater of the two positions, both mates must have been
    // seen.
    unsigned int flush_at = read.pos > read.mate_pos ? read.pos : read.mate_pos;
    pending_chro_ = read.chro;
    // The order entry is made first, as the pending read stores its iterator, and it copies the
    // key before the next line moves it away.
    auto order_it = flush_order_.emplace(flush_at, key);
    pending_.emplace(std::move(key), pending_read_t{std::move(read), order_it});
  }

  // Writes every read still waiting for its mate.
  void finish() {
    while (!pending_.empty() && !status_) flush_first();
  }

 private:
  // The iterator ties the read to its entry in flush_order_, so both can be removed without a
  // search.
  struct pending_read_t {
    split_read_t read;
    std::multimap<unsigned int, std::string>::iterator order;
  };

  void forget(std::unordered_map<std::string, pending_read_t>::iterator it) {
    // The order entry goes first, because its iterator lives inside the pending_ entry erased
    // next.
    flush_order_.erase(it->second.order);
    pending_.erase(it);
  }

  // Writes the waiting read with the lowest flush position under its own number. pending_ must not
  // be empty; both containers hold the same reads, so the lookup succeeds.
  void flush_first() {
    auto it = pending_.find(flush_order_.begin()->second);
    pending_read_t r = std::move(it->second);
    forget(it);
    write_pieces(r.read, r.read.number);
  }

  // A waiting mate whose partner can no longer come (the input has moved to
  // another chromosome or past both mates) is written alone.
  void flush_pending_before(const split_read_t& next) {
    if (pending_.empty()) return;
    // All waiting reads lie on pending_chro_, since a change of chromosome writes them out before
    // the next one is stored.
    if (next.chro != pending_chro_) {
      finish();
      return;
    }
    while (!pending_.empty() && !status_ && flush_order_.begin()->first < next.pos) flush_first();
  }

  void fail(int code) {
    // The first failure is kept; later ones do not replace it.
    if (!status_) status_ = code;
  }

  // Writes one record into the block that holds pos. Failing to get a stream gives code -1, a
  // failed write or close gives 2.
  void write_record(const split_read_t& r, unsigned int number, unsigned int pos, int read_pos, int len) {
    int close_now = 0;
    FILE* fp = block_stream_for(pool_, prefix_, r.known, pos, &close_now);
    if (!fp) {
      fail(-1);
      return;
    }
    int rc;
    // The read length goes into 16 bits, so in header-only records a longer one is held at 65535;
    // a length of 70000 would otherwise wrap to 4464.
    if (mode_ == 0) {
      // Header only: the length check of the sequence does not apply.
      rc = write_read_block_file(fp, number, r.name.c_str(), r.flags, r.chro.c_str(), pos, r.cigar.c_str(), r.mapq,
                                 nullptr, nullptr, 1, 0, (r.flags & 16) ? 1 : 0, 0,
                                 static_cast<unsigned short>(r.rl > 65535 ? 65535 : r.rl));
    } else {
      // Bases and qualities are shifted by the same read_pos, so each base keeps its own quality.
      rc = write_read_block_file(fp, number, r.name.c_str(), r.flags, r.chro.c_str(), pos, r.cigar.c_str(), r.mapq,
                                 r.seq.c_str() + read_pos, r.qual.c_str() + read_pos, len, 1, (r.flags & 16) ? 1 : 0,
                                 static_cast<unsigned short>(read_pos), static_cast<unsigned short>(r.rl));
    }
    if (int done = finish_block_record(fp, close_now, rc)) fail(done);
  }

  void write_header_only(const split_read_t& r) {
    // Drops positions outside the chromosome, and with them the 0 that would wrap around in
    // block_stream_for().
    if (r.pos < 1 || r.pos > r.known->known_length) return;
    write_record(r, r.number, r.pos, 0, 0);
  }

  void add_event(const split_read_t& r, unsigned long long cc, int L, const char* ins) {
    // cc is the reference position after the bases aligned so far, and the event is placed one
    // before it: for 10M2D at 100, cc is 110 and the event stands at 109. L is positive for a
    // deletion and negative for an insertion.
    if (!events_ || cc < 1 || cc - 1 > UINT32_MAX) return;
    if (add_cigar_indel_event(events_, r.chro.c_str(), static_cast<unsigned int>(cc - 1), L, ins) != 0) {
      Rprintf("%s\n", ZANDREL_OUT_OF_MEMORY_TEXT);
      fail(-1);
    }
  }

  // One aligned run: cut at block boundaries, the chromosome's end, the
  // ignored read ends and the longest record a block file takes.
  void write_match_run(const split_read_t& r, unsigned int number, unsigned long long cc, long long rc,
                       long long len) {
    // Read offsets from ignored_ up to, but not including, kept_end are used: with 100 bases and 5
    // ignored these are 5 to 94.
    const long long kept_end = static_cast<long long>(r.rl) - ignored_;
    const unsigned long long block = static_cast<unsigned long long>(BASE_BLOCK_LENGTH);
    const bool has_bases = r.seq != "*";
    for (long long k = 0; k < len && !status_;) {
      long long read_at = rc + k;
      unsigned long long pos = cc + k;
      if (read_at < ignored_) {
        // Jumps straight to the first kept base. If that lies past the run, the loop ends.
        k += ignored_ - read_at;
        continue;
      }
      // Offsets and positions only grow from here, so nothing later in the run could be kept
      // either.
      if (read_at >= kept_end || pos > r.known->known_length || pos > UINT32_MAX) return;
      // The last position of the block, counted from 1. If blocks were 100 long, position 100
      // would give 100 and position 101 would give 200.
      unsigned long long block_end = ((pos - 1) / block + 1) * block;
      if (block_end > r.known->known_length) block_end = r.known->known_length;
      long long piece = len - k;
      if (piece > kept_end - read_at) piece = kept_end - read_at;
      if (piece > static_cast<long long>(block_end - pos + 1)) piece = static_cast<long long>(block_end - pos + 1);
      if (piece > BLOCK_FILE_MAX_READ_LENGTH) piece = BLOCK_FILE_MAX_READ_LENGTH;
      if (piece >= MIN_PIECE_BASES && has_bases) {
        write_record(r, number, static_cast<unsigned int>(pos), static_cast<int>(read_at), static_cast<int>(piece));
        // Counts just the bases that were written without failure; the ignored ends and pieces
        // that are too short are left out.
        if (mapped_ && !status_) *mapped_ += static_cast<unsigned long long>(piece);
      }
      // A piece that was too short to write is stepped over too, so the loop keeps moving.
      k += piece;
    }
  }

  // Walks the CIGAR with cc on the reference and rc in the read. For 5S10M2I8M at 100, the clip
  // moves rc to 5, the first run covers 100 to 109 from offset 5, the insertion is an event of
  // length -2 at 109, and the last run starts at 110 from offset 17.
  void write_pieces(const split_read_t& r, unsigned int number) {
    unsigned long long cc = r.pos;
    long long rc = 0;
    const bool has_bases = r.seq != "*";
    unsigned long long op_len = 0;
    for (const char* p = r.cigar.c_str(); *p && !status_; p++) {
      if (*p >= '0' && *p <= '9') {
        op_len = op_len * 10 + (*p - '0');
        // Stopping here also keeps the sum from overflowing. Pieces written before this point
        // stay.
        if (op_len > UINT32_MAX) return;  // not a CIGAR any read can have
        continue;
      }
      long long n = static_cast<long long>(op_len);
      op_len = 0;
      switch (*p) {
        case 'M':
          // Bases past the end of SEQ (a CIGAR longer than the read) are not there to write.
          if (rc < r.rl) write_match_run(r, number, cc, rc, rc + n > r.rl ? r.rl - rc : n);
          cc += n;
          rc += n;
          break;
        case 'D':
          // The length in the event is held at 1000, but cc moves by the full length so that the
          // bases behind the deletion keep their places.
          add_event(r, cc, static_cast<int>(n > 1000 ? 1000 : n), nullptr);
          cc += n;
          break;
        // A skipped region moves the reference and makes no event, unlike a deletion.
        case 'N':
          cc += n;
          break;
        case 'I':
          // The inserted bases must all lie within the read. The pointer leads into the rest of
          // SEQ and is not ended after the insertion; L carries the length, held at -1000.
          if (has_bases && rc + n <= r.rl) add_event(r, cc, static_cast<int>(n > 1000 ? -1000 : -n), r.seq.c_str() + rc);
          rc += n;
          break;
        case 'S':
          // A clip moves the read only, wherever it stands in the CIGAR.
          rc += n;
          break;
        default:
          break;
      }
    }
  }

  const char* prefix_;
  HashTable* pool_;
  int mode_;
  int ignored_;
  unsigned long long* mapped_;
  HashTable* events_;
  int status_ = 0;
  // The chromosome shared by all reads in pending_.
  std::string pending_chro_;
  std::unordered_map<std::string, pending_read_t> pending_;
  // Keys of pending_ sorted by the position after which the mate can no longer come; a multimap,
  // because several reads can share one.
  std::multimap<unsigned int, std::string> flush_order_;
};

// The value of a "TAG:value" field of an @SQ line.
bool sq_tag(const char* line, const char* tag, std::string* value) {
  const char* p = line;
  while ((p = strchr(p, '\t'))) {
    p++;
    // The tag is passed with its colon, three characters in all, and is compared only right after
    // a tab, so the same letters inside another value do not match.
    if (strncmp(p, tag, 3) == 0) {
      const char* e = p + 3;
      while (*e && *e != '\t' && *e != '\n' && *e != '\r') e++;
      value->assign(p + 3, e);
      return true;
    }
  }
  return false;
}

}  // namespace

void known_chromosome_index::refresh() {
  // An empty name ends the table. indexed_ stays where the last call stopped, so a call after each
  // @SQ line handles just the new entries. The index keeps pointers into the table, which must not
  // move.
  while (table_[indexed_].chromosome_name[0]) {
    by_name_.emplace(table_[indexed_].chromosome_name, &table_[indexed_]);
    indexed_++;
  }
}

const chromosome_t* known_chromosome_index::find(const char* name) const {
  auto it = by_name_.find(name);
  // Null stands for a name that was not in the header.
  return it == by_name_.end() ? nullptr : it->second;
}

// Returns 0 when the chromosome was added, 1 when the line was passed over and -1 when the table
// is full. The table must already end with an empty name. first_empty may be null; it saves
// scanning from the start for each line.
int add_known_chromosome(const char* line, chromosome_t* table, int* first_empty) {
  std::string name, length;
  if (!sq_tag(line, "SN:", &name) || !sq_tag(line, "LN:", &length)) return 1;
  // One byte is kept for the terminating zero.
  if (name.size() > sizeof(table[0].chromosome_name) - 1) {
    Rprintf("WARNING: the chromosome name in the header is longer than %d characters and is ignored: %.60s...\n",
            static_cast<int>(sizeof(table[0].chromosome_name) - 1), name.c_str());
    return 1;
  }
  if (name.empty()) return 1;
  int n = first_empty ? *first_empty : 0;
  while (table[n].chromosome_name[0]) n++;
  // The last slot is kept for the empty name that ends the table, so the write to n + 1 below
  // stays inside it.
  if (n >= KNOWN_CHROMOSOME_TABLE_SIZE - 1) {
    Rprintf("FATAL ERROR: the number of chromosomes excessed %d\n. Program terminated.\n", KNOWN_CHROMOSOME_TABLE_SIZE);
    return -1;
  }
  unsigned long long len = 0;
  for (char c : length) {
    if (c < '0' || c > '9') break;
    len = len * 10 + (c - '0');
    // Held at the 32-bit limit after each digit, so the 64-bit sum cannot wrap. A length without
    // digits becomes 0, and no read position then fits on the chromosome.
    if (len > UINT32_MAX) len = UINT32_MAX;
  }
  memcpy(table[n].chromosome_name, name.c_str(), name.size() + 1);
  table[n].known_length = len;
  // Ends the table again behind the new entry, as the scans above and in refresh() stop at an
  // empty name.
  table[n + 1].chromosome_name[0] = 0;
  if (first_empty) *first_empty = n + 1;
  return 0;
}

FILE* block_stream_for(HashTable* pool, const char* prefix, const chromosome_t* chro, unsigned int pos,
                       int* close_now) {
  char suffix[BLOCK_FILE_SUFFIX_SIZE];
  // Blocks count from 0 and positions from 1, so positions 1 to BASE_BLOCK_LENGTH fall into block
  // 0. pos must be at least 1, or the unsigned subtraction wraps.
  block_file_suffix(suffix, chro->chromosome_name, (pos - 1) / static_cast<unsigned int>(BASE_BLOCK_LENGTH));
  std::string name = std::string(prefix) + suffix;
  return get_temp_file_pointer(name.c_str(), pool, close_now);
}

int finish_block_record(FILE* fp, int close_now, int write_result) {
  int failed = write_result != 0;
  // The stream is closed even after a failed write, so it does not stay open. A failing fclose()
  // counts as a write failure, since buffered data may be lost only at that moment.
  if (close_now && fclose(fp) != 0) failed = 1;
  return failed ? 2 : 0;
}

// Returns 0, 1 when the input cannot be opened, 2 when a block file cannot be written, and -1 for
// other failures. The pool stays the caller's; streams still open in it are closed by destroying
// it.
int break_SAM_file_into_pool(const char* in_SAM_file, int is_BAM_file, const char* prefix,
                             unsigned int* real_read_count, chromosome_t* known_chromosomes, int is_sequence_needed,
                             int base_ignored_head_tail, unsigned long long* all_mapped_bases, HashTable* event_table,
                             const char* VCF_file, HashTable* pool) {
  SamBam_FILE* in = SamBam_fopen(in_SAM_file, is_BAM_file ? SAMBAM_FILE_BAM : SAMBAM_FILE_SAM);
  if (!in) {
    Rprintf("SAM file does not exist or is not accessible: '%s'\n", in_SAM_file);
    return 1;
  }
  in->keeps_short_sam_lines = 1;  // a line that cannot be parsed is skipped below
  // Must be done before the first read, as the splitter adds events to this table while it runs.
  if (event_table && init_cigar_event_arrays(event_table) != 0) {
    SamBam_fclose(in);
    Rprintf("%s\n", ZANDREL_OUT_OF_MEMORY_TEXT);
    return -1;
  }
  const size_t n = SPLIT_LINE_BUFFER;
  // Each field buffer is as large as the line, so a field that fits in the line fits in its
  // buffer.
  std::vector<char> line(n), name(n), chro(n), cigar(n), seq(n), qual(n);
  known_chromosome_index chromosomes(known_chromosomes);
  block_splitter splitter(prefix, pool, is_sequence_needed ? 1 : 0, base_ignored_head_tail, all_mapped_bases,
                          event_table);
  unsigned int read_number = 0;
  int first_empty = 0;
  bool vcf_done = !VCF_file || !VCF_file[0];
  int result = 0;

  while (!result && !splitter.status() && SamBam_fgets(in, line.data(), static_cast<int>(n), 1)) {
    if (line[0] == '@') {
      if (strncmp(line.data(), "@SQ\t", 4) == 0) {
        if (add_known_chromosome(line.data(), known_chromosomes, &first_empty) < 0) result = -1;
        // Makes the new entry known to find() before the alignment lines come.
        chromosomes.refresh();
      }
      continue;
    }
    // A blank line is no alignment line and takes no read number.
    if (line[0] == '\n' || (line[0] == '\r' && line[1] == '\n')) continue;
    // The VCF is split at the first alignment line, when the header has been read and the
    // chromosome table it needs is filled.
    if (!vcf_done) {
      vcf_done = true;
      result = break_VCF_file(VCF_file, pool, prefix, known_chromosomes);
      if (result) break;
    }
    // Numbers are given before the checks below, so skipped lines use one up too, and
    // real_read_count includes them.
    unsigned int this_number = read_number++;
    int flags = 0, mapq = 0, rl = 0, repeated = 0;
    unsigned int pos = 0, tlen = 0;
    if (parse_SAM_line(line.data(), name.data(), &flags, chro.data(), &pos, cigar.data(), &mapq, &tlen, seq.data(),
                       qual.data(), &rl, &repeated) != 0)
      continue;
    if ((flags & 1) && (tlen == 0 || tlen > MAX_PAIR_DISTANCE)) continue;
    const chromosome_t* known = chromosomes.find(chro.data());
    // A chromosome missing from the header has no known length to cut against, so its reads are
    // left out.
    if (!known || pos < 1) continue;
    int qual_len = static_cast<int>(strlen(qual.data()));
    // A quality of at most one character, such as "*", is taken as missing, and each base gets
    // 'I', which is 40 at offset 33.
    if (qual_len <= 1) {
      memset(qual.data(), 'I', rl);
      qual[rl] = 0;
    } else if (qual_len != rl) {
      continue;  // a cut or damaged line
    }
    split_read_t r;
    // The strings are copied, because a read may wait for its mate while the buffers are filled
    // again by later lines.
    r.name = name.data();
    r.chro = chro.data();
    r.cigar = cigar.data();
    r.seq = seq.data();
    r.qual = qual.data();
    r.flags = flags;
    r.mapq = mapq;
    r.rl = rl;
    r.pos = pos;
    r.number = this_number;
    r.known = known;
    if (flags & 1) {
      const char* f;
      size_t fl;
      // Field 6 names the mate's chromosome, either as "=" or in full. It is taken from the raw
      // line, as the parsed values above do not hold it. A read without it is written alone.
      const bool same_chro = sam_field(line.data(), 6, &f, &fl) && ((fl == 1 && f[0] == '=') ||
                                                                     (fl == r.chro.size() && !strncmp(f, r.chro.c_str(), fl)));
      if (same_chro && sam_field(line.data(), 7, &f, &fl)) {
        r.mate_pos = field_digits(f, fl);
        r.pairable = true;
      }
    }
    splitter.take(std::move(r));
  }
  // finish() can itself fail while writing the last waiting reads, so the status is taken after
  // it.
  if (!result) splitter.finish();
  if (!result) result = splitter.status();
  // A damaged BAM file ends the loop like a complete one; without this test a partial split would
  // pass as a good one.
  if (!result && in->is_bam_broken) result = -1;
  SamBam_fclose(in);
  if (real_read_count) *real_read_count = read_number;
  if (result == 2) {
    Rprintf("ERROR: cannot write into the temporary files. Please check the disk space in the output directory.\n");
  }
  return result;
}

// Makes the pool, runs the split with it and destroys it again. Either index argument being set is
// refused before any file is touched.
int break_SAM_file(const char* in_SAM_file, int is_BAM_file, const char* prefix, unsigned int* real_read_count,
                   int* block_no, chromosome_t* known_chromosomes, int is_sequence_needed, int base_ignored_head_tail,
                   const void* array_index, const void* chromosome_table, unsigned long long* all_mapped_bases,
                   HashTable* event_table, const char* VCF_file) {
  if (array_index || chromosome_table) {
    Rprintf("ERROR: re-scoring reads against an index is not available in the block splitter.\n");
    return -1;
  }
  HashTable* pool = create_temp_file_pool(FILE_POOL_BUCKETS);
  if (!pool) {
    Rprintf("%s\n", ZANDREL_OUT_OF_MEMORY_TEXT);
    return -1;
  }
  int result = break_SAM_file_into_pool(in_SAM_file, is_BAM_file, prefix, real_read_count, known_chromosomes,
                                        is_sequence_needed, base_ignored_head_tail, all_mapped_bases, event_table,
                                        VCF_file, pool);
  // Has to be read before the pool is destroyed.
  if (block_no) *block_no = static_cast<int>(pool->numOfElements);
  // Closing the streams left in the pool can bring out late write errors. They are reported only
  // when the split itself succeeded, so an earlier error code is kept.
  if (destroy_temp_file_pool(pool, 0) != 0 && result == 0) {
    Rprintf("ERROR: cannot write into the temporary files. Please check the disk space in the output directory.\n");
    result = 2;
  }
  return result;
}

// Fills the table from the header alone. The file type is found by looking at the file, and
// whatever is not surely BAM is opened as SAM. Returns 0, or -1 when the file cannot be opened or
// the table is full; the first unused entry must have an empty name beforehand.
int get_known_chromosomes(const char* in_SAM_file, chromosome_t* known_chromosomes) {
  int is_bam = is_certainly_bam_file(in_SAM_file, nullptr, nullptr);
  SamBam_FILE* in = SamBam_fopen(in_SAM_file, is_bam == 1 ? SAMBAM_FILE_BAM : SAMBAM_FILE_SAM);
  if (!in) {
    Rprintf("SAM file does not exist or is not accessible: '%s'\n", in_SAM_file);
    return -1;
  }
  std::vector<char> line(SPLIT_LINE_BUFFER);
  int result = 0, first_empty = 0;
  while (SamBam_fgets(in, line.data(), SPLIT_LINE_BUFFER, 0)) {
    // Header lines stand before the alignments, so the first other line ends the search.
    if (line[0] != '@') break;
    if (strncmp(line.data(), "@SQ\t", 4) == 0 && add_known_chromosome(line.data(), known_chromosomes, &first_empty) < 0) {
      result = -1;
      break;
    }
  }
  SamBam_fclose(in);
  return result;
}

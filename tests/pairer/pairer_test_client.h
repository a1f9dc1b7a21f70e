// A fake client of the read-pair engine that records every call, and the
// helpers that build its inputs and the expected deliveries.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "pairer/pairer.h"
#include "testkit.h"

namespace pairer_test {

// The copy through memcpy allows an unaligned address, which BAM fields often have. The bytes are
// taken in host order, so the value is right on a little-endian machine.
inline int32_t i32(const char* p) {
  int32_t v;
  memcpy(&v, p, 4);
  return v;
}

// name:flag:refID:pos:HI of a BAM record.
inline std::string record_id(const char* bin) {
  // The block size does not count its own four bytes: a stored 60 means 64 bytes from bin to the
  // end of the record.
  int len = i32(bin) + 4;
  const unsigned char* b = reinterpret_cast<const unsigned char*>(bin);
  // FLAG is stored low byte first at offset 18, so bytes 0x63 0x00 give 99.
  int flag = b[18] | (b[19] << 8);
  int hi = -1;
  long long off = SAM_pairer_tag_area_offset(bin);
  int v = 0;
  // A record without HI keeps -1, the value expected_deliveries uses for a line without that tag.
  if (len - off > 2 && SAM_pairer_iterate_int_tags(b + off, static_cast<int>(len - off), "HI", &v)) hi = v;
  std::ostringstream s;
  // The name at offset 36 ends in a NUL, so it streams as a C string. The position stays 0-based
  // as stored: POS 100 of a SAM line prints as 99.
  s << (bin + 36) << ":" << flag << ":" << i32(bin + 4) << ":" << i32(bin + 8) << ":" << hi;
  return s.str();
}

// Puts the smaller id first, so a pair gets one spelling whichever mate came as bin1. A lone
// record keeps the bar with nothing behind it.
inline std::string delivery_id(const std::string& a, const std::string& b) {
  if (b.empty()) return a + "|";
  return a < b ? a + "|" + b : b + "|" + a;
}

// Worker threads share one Client. The containers are guarded by mu; the counters and flags are
// atomic, so callbacks may touch them without the lock.
struct Client {
  std::mutex mu;
  std::vector<std::string> deliveries;
  std::vector<std::pair<std::string, std::string>> raw_pairs;  // (bin1 id, bin2 id) in call order per worker
  // Indexed by thread number, so a run must use at most 128 workers.
  std::atomic<int> in_call[128] = {};
  std::atomic<bool> overlap{false};
  std::atomic<bool> record_before_header{false};
  std::atomic<bool> bad_pair{false};
  std::atomic<int> header_text_calls{0}, header_ref_calls{0}, resets{0}, notifications{0};
  std::atomic<int> max_thread{-1};
  std::vector<unsigned int> ref_items;
  std::string header_text;
  int refuse_header_call = -1;  // 0: the text call, 1: the reference call
  // Counted from 0 over the whole life of the client: 10 makes the eleventh output call fail, -1
  // none.
  std::atomic<int> fail_output_at{-1};
  std::atomic<int> outputs{0};
  bool check_mates = true;

  // Forgets what a discarded pass delivered. The error flags, outputs, resets and notifications
  // stay, so a fault seen before a reset still fails the test.
  void clear() {
    std::lock_guard<std::mutex> g(mu);
    deliveries.clear();
    raw_pairs.clear();
    header_text_calls = header_ref_calls = 0;
    ref_items.clear();
    header_text.clear();
  }
};

inline Client* client_of(void* pairer) {
  return static_cast<Client*>(static_cast<SAM_pairer_context_t*>(pairer)->appendix1);
}

// Counts the calls in progress under one thread number. A nonzero count on entry means two calls
// ran at once with that number. Callbacks build it before they lock mu, so time spent waiting for
// the lock counts as being inside.
struct CallGuard {
  Client* c;
  int t;
  CallGuard(Client* c_, int t_) : c(c_), t(t_) {
    if (c->in_call[t].fetch_add(1) != 0) c->overlap = true;
  }
  ~CallGuard() { c->in_call[t].fetch_sub(1); }
};

inline void on_reset(void* pairer) {
  Client* c = client_of(pairer);
  c->resets++;
  c->clear();
}

inline int on_header(void* pairer, int thread_no, int is_text, unsigned int items, char* bin, unsigned int bin_len) {
  Client* c = client_of(pairer);
  CallGuard g(c, thread_no);
  int call = is_text ? 0 : 1;
  std::lock_guard<std::mutex> lk(c->mu);
  if (is_text) {
    c->header_text_calls++;
    if (bin) c->header_text.assign(bin, bin_len);
  } else {
    c->header_ref_calls++;
    c->ref_items.push_back(items);
  }
  // The call is recorded before it is refused, so a refused reference call still shows in
  // header_ref_calls.
  return c->refuse_header_call == call ? 1 : 0;
}

// Mates: same name before '/', one first and one second segment, each
// other's positions.
inline bool mates_agree(const char* a, const char* b) {
  std::string na(a + 36), nb(b + 36);
  na = na.substr(0, na.find('/'));
  nb = nb.substr(0, nb.find('/'));
  int fa = static_cast<unsigned char>(a[18]) | (static_cast<unsigned char>(a[19]) << 8);
  int fb = static_cast<unsigned char>(b[18]) | (static_cast<unsigned char>(b[19]) << 8);
  if (na != nb) return false;
  // Bit 0x40 must be set in exactly one of the two: flags 99 (0x63) and 147 (0x93) agree, 99 and
  // 99 do not.
  if (((fa & 0x40) != 0) == ((fb & 0x40) != 0)) return false;
  // One mate's position is compared with the other's mate position at offset 28 only if the first
  // is mapped and the second says its mate is. Reference ids are not compared.
  if (!(fa & 4) && !(fb & 8) && i32(a + 8) != i32(b + 28)) return false;
  if (!(fb & 4) && !(fa & 8) && i32(b + 8) != i32(a + 28)) return false;
  return true;
}

inline int on_output(void* pairer, int thread_no, char* bin1, char* bin2) {
  Client* c = client_of(pairer);
  CallGuard g(c, thread_no);
  if (c->header_ref_calls.load() == 0) c->record_before_header = true;
  int mt = c->max_thread.load();
  // A failed exchange reloads mt, so the loop also ends once another thread has stored a number at
  // least as high.
  while (thread_no > mt && !c->max_thread.compare_exchange_weak(mt, thread_no)) {
  }
  if (bin2 && c->check_mates && !mates_agree(bin1, bin2)) c->bad_pair = true;
  std::string a = record_id(bin1), b = bin2 ? record_id(bin2) : "";
  int n = c->outputs++;
  {
    std::lock_guard<std::mutex> lk(c->mu);
    c->deliveries.push_back(delivery_id(a, b));
    c->raw_pairs.emplace_back(a, b);
  }
  // The records are already stored here, so a call made to fail still counts as delivered.
  return n == c->fail_output_at ? 1 : 0;
}

inline void on_unsorted(void* pairer, char*, char*) { client_of(pairer)->notifications++; }

struct Options {
  int threads = 1;
  bool bam = true;
  long long chunk = 0;  // 0: the production sizes
  int tiny = 0;
  int single = 0;
  int nosort = 0;
  int long_min = 99999999;
  int mib = 1;
  bool force_single_before_run = false;
};

struct Result {
  int rc = 0;
  int is_bad_format = 0;
  int long_cigar_mode = 0;
  int merge_level_finished = 0;
  int level_merge_groups = 0;
  unsigned long long total_input_reads = 0, total_orphan_reads = 0;
  std::vector<std::string> deliveries;  // sorted
  std::vector<std::string> leftovers;   // files of the prefix's directory after destroy
};

// Runs create, run and destroy once and returns what the tests compare. The counters are copied
// out before destroy, since the context is gone afterwards.
inline Result run_engine(const std::string& input, const Options& o, Client* c, const std::string& tmpdir) {
  Result r;
  std::string prefix = tmpdir + "/pairer-test-prefix";
  SAM_pairer_context_t* p = new SAM_pairer_context_t;
  int created = SAM_pairer_create(p, o.threads, o.mib, o.bam, o.tiny, o.single, o.nosort, 0, 0, input.c_str(),
                                  on_reset, on_header, on_output, prefix.c_str(), c, o.long_min);
  EXPECT_EQ(created, 0);
  if (created) {
    SAM_pairer_destroy(p);
    delete p;
    // Differs from the 1 that tests expect of a failed run, so a failed create is not mistaken for
    // one.
    r.rc = 99;
    return r;
  }
  SAM_pairer_set_unsorted_notification(p, on_unsorted);
  if (o.chunk) {
    EXPECT_EQ(SAM_pairer_set_chunk_size_for_tests(p, o.chunk), 0);
  }
  if (o.force_single_before_run) p->is_single_end_mode = 1;
  r.rc = SAM_pairer_run(p);
  r.is_bad_format = p->is_bad_format;
  r.long_cigar_mode = p->long_cigar_mode;
  r.merge_level_finished = p->merge_level_finished;
  r.level_merge_groups = p->level_merge_groups;
  r.total_input_reads = p->total_input_reads;
  r.total_orphan_reads = p->total_orphan_reads;
  SAM_pairer_destroy(p);
  delete p;
  {
    std::lock_guard<std::mutex> lk(c->mu);
    r.deliveries = c->deliveries;
  }
  // Workers deliver in no fixed order; sorting makes results comparable across thread counts.
  std::sort(r.deliveries.begin(), r.deliveries.end());
  std::string out;
  // Runs after destroy, so whatever is listed was left behind. The whole listing becomes one
  // string, hence at most one element.
  testkit::run_command("ls " + tmpdir + " | grep pairer-test-prefix", &out);
  if (!out.empty()) r.leftovers.push_back(out);
  return r;
}

// Expected deliveries of a SAM text whose mates follow the engine's key.
inline std::vector<std::string> expected_deliveries(const std::string& sam_text, bool single_end = false) {
  std::map<std::string, int> refs;
  std::map<std::string, std::vector<std::string>> groups;
  std::vector<std::string> order;
  std::vector<std::string> out;
  std::istringstream in(sam_text);
  std::string line;
  int next_ref = 0;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::vector<std::string> f;
    std::stringstream ls(line);
    std::string x;
    while (std::getline(ls, x, '\t')) f.push_back(x);
    if (line[0] == '@') {
      if (line.compare(0, 4, "@SQ\t") == 0)
        for (auto& field : f)
          if (field.compare(0, 3, "SN:") == 0) refs[field.substr(3)] = next_ref++;
      continue;
    }
    // A name the header lacks takes the next free number on first use, so contigs that appear late
    // continue the header's numbering.
    auto ref_of = [&](const std::string& n) {
      if (n == "*") return -1;
      if (!refs.count(n)) refs[n] = next_ref++;
      return refs[n];
    };
    int flag = std::stoi(f[1]);
    int ref = ref_of(f[2]);
    int pos = std::stoi(f[3]) - 1;
    int mref = f[6] == "=" ? ref : ref_of(f[6]);
    int mpos = std::stoi(f[7]) - 1;
    int hi = -1;
    for (size_t i = 11; i < f.size(); i++)
      if (f[i].compare(0, 5, "HI:i:") == 0) hi = std::stoi(f[i].substr(5));
    std::string id = f[0] + ":" + std::to_string(flag) + ":" + std::to_string(ref) + ":" + std::to_string(pos) + ":" +
                     std::to_string(hi);
    if (single_end || !(flag & 1)) {
      out.push_back(id + "|");
      continue;
    }
    int r1 = ref, p1 = pos, r2 = mref, p2 = mpos;
    // An unmapped segment counts as -1/0 whatever place its line gives, so both mates write the
    // same thing for it.
    if (flag & 4) r1 = -1, p1 = 0;
    if (flag & 8) r2 = -1, p2 = 0;
    // The first segment's place goes first. Mates at 100 and 200 on reference 0 then both give
    // 0/99/0/199, the second one through this swap.
    if (!(flag & 0x40)) std::swap(r1, r2), std::swap(p1, p2);
    std::string name = f[0].substr(0, f[0].find('/'));
    std::string key = name + "/" + std::to_string(r1) + "/" + std::to_string(p1) + "/" + std::to_string(r2) + "/" +
                      std::to_string(p2) + "/" + std::to_string(hi);
    if (!groups.count(key)) order.push_back(key);
    groups[key].push_back(id);
  }
  for (auto& k : order) {
    auto& g = groups[k];
    // Only a key held by exactly two records makes a pair. One record, or three and more, are
    // expected alone.
    if (g.size() == 2)
      out.push_back(delivery_id(g[0], g[1]));
    else
      for (auto& id : g) out.push_back(id + "|");
  }
  std::sort(out.begin(), out.end());
  return out;
}

inline std::string tools_dir() { return ZANDREL_TEST_TOOLS; }
inline std::string python() { return ZANDREL_PYTHON; }

// ASSERT_EQ returns from this function only: the test is marked failed, but its caller goes on.
inline void sh(const std::string& cmd) {
  std::string out;
  ASSERT_EQ(testkit::run_command(cmd + " 2>&1", &out), 0) << cmd << "\n" << out;
}

inline std::string make_sam(const testkit::TempDir& d, const std::string& name, const std::string& args) {
  std::string path = d.file(name);
  sh(python() + " " + tools_dir() + "/pairer_make_sam.py " + args + " > " + path);
  return path;
}

}  // namespace pairer_test

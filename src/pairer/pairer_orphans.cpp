// Records whose mate did not meet them in phase 1: spill files sorted by
// read key, the open-file probe, the level merge, and the rescue workers
// that walk all spill files in key order, each taking the keys of its hash.
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "foundation/zandrel.h"
#include "foundation/zanlog.h"
#include "pairer/pairer-internal.h"

namespace {

// Unpaired records are written as key-sorted streams and merged, so that two records with the same
// key surface together and are delivered as a pair. A worker's table becomes a numbered spill
// file; the probe then counts how many of these can be open at once and may fold them all into one
// level-merge file. The rescue workers read either that file or all spills, as
// merge_level_finished tells them, so the probe must come after the last spill and before the
// rescue. Every stream has to be in byte order of its keys, or mates would be missed.
constexpr long long SPILL_MAX_RECORD = 1LL << 30;

// One sorted entry stream (a spill file or the level-merge file) and its current entry.
struct spill_input_t {
  FILE* fp = nullptr;
  std::string name;
  std::string key;
  std::vector<char> record;
  // True only while key and record hold a complete entry that belongs to the reader; the merge
  // passes over streams where it is false.
  bool has = false;
  ~spill_input_t() {
    // Destroying the stream closes its file, so clearing a group of inputs also frees their
    // descriptors.
    if (fp) fclose(fp);
  }
};

void report_damaged(const std::string& name) {
  console_printf("ERROR: the temporary file %s is damaged or cut short.\n", name.c_str());
}

// Moves to the next entry whose key belongs to worker n of T (every entry when T < 0).
// 1 with an entry, 0 at the end of the file, -1 when the file is cut short or damaged.
int SAM_pairer_osr_next_entry(spill_input_t* in, int n, int T) {
  in->has = false;
  for (;;) {
    unsigned char head[2];
    size_t got = fread(head, 1, 2, in->fp);
    // Only an end exactly between two entries is a normal end; a single leftover byte counts as
    // damage.
    if (got == 0 && feof(in->fp)) return 0;
    if (got != 2) return -1;
    int key_len = pairer_get_u16(head);
    if (key_len == 0 || key_len >= SAM_PAIRER_KEY_BUFFER) return -1;
    in->key.resize(key_len);
    if (fread(in->key.data(), 1, key_len, in->fp) != static_cast<size_t>(key_len)) return -1;
    unsigned char bs_bytes[4];
    if (fread(bs_bytes, 1, 4, in->fp) != 4) return -1;
    long long bs = pairer_get_i32(bs_bytes);
    // A BAM record has 32 fixed bytes after its size word. The upper bound stops a damaged length
    // from causing a huge allocation.
    if (bs < 32 || bs > SPILL_MAX_RECORD) return -1;
    try {
      in->record.resize(bs + 4);
    } catch (const std::bad_alloc&) {
      pairer_out_of_memory();
      return -1;
    }
    if (fread(in->record.data(), 1, bs + 4, in->fp) != static_cast<size_t>(bs + 4)) return -1;
    // The size is stored twice, once before the record and once as its first word, so a mismatch
    // reveals damage.
    if (pairer_get_i32(in->record.data()) != bs) return -1;
    // Mates share a key and so a hash, which sends both to the same worker: hash 10 with 4 workers
    // belongs to worker 2. Entries of other workers are still read and checked in full before
    // being skipped.
    if (T > 0 && SAM_pairer_osr_hash(in->key.c_str()) % static_cast<unsigned int>(T) != static_cast<unsigned int>(n))
      continue;
    in->has = true;
    return 1;
  }
}

bool open_input(spill_input_t* in, const std::string& name) {
  in->name = name;
  in->fp = fopen(name.c_str(), "rb");
  if (in->fp) setvbuf(in->fp, nullptr, _IOFBF, 65536);
  return in->fp != nullptr;
}

// The layout is key length, key, size word, then the record with its own size word. A 20-byte key
// and a size of 200 take 2 + 20 + 4 + 204 = 230 bytes.
bool write_entry(FILE* fp, const std::string& key, const char* record) {
  unsigned char head[2];
  pairer_put_u16(head, static_cast<uint16_t>(key.size()));
  int32_t bs = pairer_get_i32(record);
  return pairer_write_all(fp, head, 2) && pairer_write_all(fp, key.data(), key.size()) &&
         pairer_write_all(fp, record, 4) && pairer_write_all(fp, record, static_cast<size_t>(bs) + 4);
}

// The k-way step shared by the merge and the rescue: index of the smallest
// key (first holder) and of the last later input with the same key (-1 if none).
bool smallest_pair(std::vector<std::unique_ptr<spill_input_t>>& inputs, int* first, int* other) {
  *first = -1;
  *other = -1;
  // Current keys c, a, a, b give first = 1 and other = 2. With three equal keys the middle holder
  // is left for the next round. Finding a smaller key resets other, which belonged to the larger
  // one.
  for (int i = 0; i < static_cast<int>(inputs.size()); i++) {
    if (!inputs[i]->has) continue;
    if (*first < 0 || inputs[i]->key < inputs[*first]->key) {
      *first = i;
      *other = -1;
    } else if (inputs[i]->key == inputs[*first]->key) {
      *other = i;
    }
  }
  return *first >= 0;
}

// Merges sorted members into target, delivering the pairs found; 0, or 1 on a failure.
int merge_level_fps(SAM_pairer_context_t* pairer, const std::string& target,
                    std::vector<std::unique_ptr<spill_input_t>>& members) {
  // The output goes to a separate name because the target may itself be one of the members being
  // read.
  std::string tmp = SAM_pairer_merge_tmp_name(pairer);
  FILE* out = f_zanr_open_new(tmp.c_str(), "wb");
  if (!out) return 1;
  setvbuf(out, nullptr, _IOFBF, 1 << 20);
  bool ok = true;
  for (auto& m : members)
    if (SAM_pairer_osr_next_entry(m.get(), 0, -1) < 0) {
      report_damaged(m->name);
      ok = false;
    }
  int first, other;
  while (ok && smallest_pair(members, &first, &other)) {
    if (other < 0) {
      // Only records without a partner are carried forward; pairs are delivered at once and leave
      // the files.
      if (!write_entry(out, members[first]->key, members[first]->record.data())) ok = false;
    } else {
      SAM_pairer_deliver(pairer, 0, members[first]->record.data(), members[other]->record.data());
      if (SAM_pairer_osr_next_entry(members[other].get(), 0, -1) < 0) {
        report_damaged(members[other]->name);
        ok = false;
      }
    }
    if (SAM_pairer_osr_next_entry(members[first].get(), 0, -1) < 0) {
      report_damaged(members[first]->name);
      ok = false;
    }
  }
  // A failed close counts as a failed merge, so an incomplete file never replaces the target.
  if (!pairer_close_checked(out)) ok = false;
  if (!ok) {
    unlink(tmp.c_str());
    return 1;
  }
  // On a POSIX system the old target can be removed although a member still has it open.
  unlink(target.c_str());
  if (rename(tmp.c_str(), target.c_str()) != 0) {
    unlink(tmp.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

// Later steps rebuild these names from the thread and block numbers instead of keeping a list;
// thread 2, block 13 ends in -TH02-BK000013.tmp.
std::string SAM_pairer_spill_name(SAM_pairer_context_t* pairer, int thread_no, int block_no) {
  char name[400];
  snprintf(name, sizeof(name), "%s-TH%02d-BK%06d.tmp", pairer->tmp_file_prefix, thread_no, block_no);
  return name;
}
std::string SAM_pairer_level_merge_name(SAM_pairer_context_t* pairer) {
  return std::string(pairer->tmp_file_prefix) + "-LEVELMERGE.tmp";
}
std::string SAM_pairer_merge_tmp_name(SAM_pairer_context_t* pairer) {
  return std::string(pairer->tmp_file_prefix) + "-MERGE-TMP.tmp";
}
std::string SAM_pairer_ftest_name(SAM_pairer_context_t* pairer, int n) {
  char name[400];
  snprintf(name, sizeof(name), "%s-FTEST-%d.tmp", pairer->tmp_file_prefix, n);
  return name;
}

// Returns -1 both when the file cannot be opened and when it is damaged, even if some entries were
// readable.
long long SAM_pairer_count_spill_entries(const char* name) {
  spill_input_t in;
  if (!open_input(&in, name)) return -1;
  long long n = 0;
  int r;
  while ((r = SAM_pairer_osr_next_entry(&in, 0, -1)) == 1) n++;
  return r < 0 ? -1 : n;
}

// For "AB", h goes from 65 to 260 ^ 66 = 326, and the result is 2608 ^ 326 ^ 66 = 2868. The cast
// to signed char makes bytes above 127 hash alike whether plain char is signed or not.
unsigned int SAM_pairer_osr_hash(const char* key) {
  if (!key[0]) return 0;
  uint32_t h = 0;
  int32_t last = 0;
  for (const char* p = key; *p; p++) {
    last = static_cast<int32_t>(static_cast<signed char>(*p));
    h = (h << 2) ^ static_cast<uint32_t>(last);
  }
  return ((h << 3) ^ h ^ static_cast<uint32_t>(last)) % 39846617u;
}

int SAM_pairer_update_orphant_table(SAM_pairer_context_t* pairer, SAM_pairer_thread_t* t) {
  std::vector<SAM_pairer_orphan_map::iterator> entries;
  entries.reserve(t->orphant_table->size());
  for (auto it = t->orphant_table->begin(); it != t->orphant_table->end(); ++it) entries.push_back(it);
  // Iterators are sorted rather than records, so no record is copied. The string comparison is the
  // same one the merge uses, which the k-way step relies on.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a->first < b->first; });
  std::string name = SAM_pairer_spill_name(pairer, t->thread_id, t->orphant_block_no);
  // The field is both the number of the next block and the count of blocks so far; readers loop
  // from 0 to just below it.
  t->orphant_block_no++;
  if (t->orphant_block_no > t->orphant_block_max) t->orphant_block_max = t->orphant_block_no;
  FILE* fp = f_zanr_open_new(name.c_str(), "wb");
  bool ok = fp != nullptr;
  if (fp) {
    setvbuf(fp, nullptr, _IOFBF, 1 << 20);
    for (auto& it : entries)
      if (ok && !write_entry(fp, it->first, it->second.data())) ok = false;
    if (!pairer_close_checked(fp)) ok = false;
  }
  t->orphant_space = 0;
  if (!ok) {
    console_printf(
        "ERROR: unable to write into the temporary file. Please check the disk space in the output directory.\n");
    return 1;
  }
  t->orphant_table->clear();
  return 0;
}

int SAM_pairer_probe_maxfp(SAM_pairer_context_t* pairer) {
  int total = 0;
  for (int w = 0; w < pairer->total_threads; w++) total += pairer->threads[w].orphant_block_no;
  // The five test files stay open while the spills are counted, which leaves a reserve of
  // descriptors for the output and other needs.
  FILE* test_fps[5] = {};
  bool tests_ok = true;
  for (int i = 0; i < 5; i++) {
    std::string name = SAM_pairer_ftest_name(pairer, i);
    unlink(name.c_str());
    test_fps[i] = f_zanr_open_new(name.c_str(), "wb");
    if (!test_fps[i]) tests_ok = false;
  }
  int opened = 0;
  if (tests_ok) {
    std::vector<FILE*> spills;
    bool stop = false;
    for (int w = 0; w < pairer->total_threads && !stop; w++)
      for (int b = 0; b < pairer->threads[w].orphant_block_no && !stop; b++) {
        FILE* fp = fopen(SAM_pairer_spill_name(pairer, w, b).c_str(), "rb");
        if (!fp) {
          stop = true;
          break;
        }
        spills.push_back(fp);
        opened++;
      }
    for (FILE* fp : spills) fclose(fp);
  }
  for (int i = 0; i < 5; i++)
    if (test_fps[i]) {
      fclose(test_fps[i]);
      unlink(SAM_pairer_ftest_name(pairer, i).c_str());
    }
  if (!tests_ok) return 1;
  pairer->max_file_open_number = opened;
  pairer->level_merge_groups = 0;
  // Each rescue worker would open every spill file for itself, hence the product. As opened cannot
  // exceed total, this returns when nothing was spilled or when a single worker can open all its
  // files; with more workers and at least one spill the merge follows.
  if (static_cast<long long>(opened) >= static_cast<long long>(total) * pairer->total_threads) return 0;

  // At least two, so that a group has room for the previous result and one new file. With 7 files
  // and a group size of 3, the merges take files 0-2, then the result with 3-4, then the result
  // with 5-6.
  int group_size = opened < 2 ? 2 : opened;
  std::string target = SAM_pairer_level_merge_name(pairer);
  bool failed = false, have_level = false;
  std::vector<std::unique_ptr<spill_input_t>> group;
  int done = 0;
  for (int w = 0; w < pairer->total_threads; w++)
    for (int b = 0; b < pairer->threads[w].orphant_block_no; b++) {
      // Every group after the first starts with the result so far, so one file in the end holds
      // all the records still unpaired.
      if (group.empty() && have_level) {
        auto level = std::make_unique<spill_input_t>();
        if (!open_input(level.get(), target)) {
          failed = true;
        } else {
          group.push_back(std::move(level));
        }
      }
      auto in = std::make_unique<spill_input_t>();
      if (!open_input(in.get(), SAM_pairer_spill_name(pairer, w, b))) {
        console_printf("ERROR: cannot open the temporary file %s.\n", in->name.c_str());
        failed = true;
        continue;
      }
      group.push_back(std::move(in));
      done++;
      if (static_cast<int>(group.size()) >= group_size || done == total) {
        pairer->level_merge_groups++;
        if (merge_level_fps(pairer, target, group)) failed = true;
        group.clear();
        have_level = true;
      }
    }
  // Reached with members only when a spill file could not be opened, since done then never gets to
  // total.
  if (!group.empty()) {
    if (merge_level_fps(pairer, target, group)) failed = true;
    group.clear();
  }
  pairer->merge_level_finished = 1;
  return failed ? 1 : 0;
}

// Every worker opens its own streams over the same files and keeps only the keys of its hash, so
// workers share no read position and need no lock for reading.
static void* SAM_pairer_rescure_orphants_max_FP_body(void* arg) {
  auto* s = static_cast<SAM_pairer_worker_start_t*>(arg);
  SAM_pairer_context_t* pairer = s->pairer;
  int n = s->thread_no;
  int T = pairer->total_threads;
  delete s;
  if (n == 0 && pairer->display_progress)
    console_printf("Finished scanning the input file. Processing unpaired reads.\n");
  std::vector<std::unique_ptr<spill_input_t>> inputs;
  std::vector<std::string> names;
  if (pairer->merge_level_finished) {
    names.push_back(SAM_pairer_level_merge_name(pairer));
  } else {
    for (int w = 0; w < T; w++)
      for (int b = 0; b < pairer->threads[w].orphant_block_no; b++) names.push_back(SAM_pairer_spill_name(pairer, w, b));
  }
  bool ok = true;
  for (auto& name : names) {
    auto in = std::make_unique<spill_input_t>();
    if (!open_input(in.get(), name)) {
      console_printf("ERROR: cannot open the temporary file %s.\n", name.c_str());
      ok = false;
      break;
    }
    // A file without keys for this worker returns 0 and stays in the list with has false, which
    // the k-way step ignores.
    if (SAM_pairer_osr_next_entry(in.get(), n, T) < 0) {
      report_damaged(name);
      ok = false;
      break;
    }
    inputs.push_back(std::move(in));
  }
  unsigned long long alone = 0;
  int first, other;
  while (ok && smallest_pair(inputs, &first, &other)) {
    // The streams are sorted, so a smallest key held by one input only has no mate in the others
    // and the record is delivered alone.
    if (other < 0) {
      SAM_pairer_deliver(pairer, n, inputs[first]->record.data(), nullptr);
      alone++;
    } else {
      SAM_pairer_deliver(pairer, n, inputs[first]->record.data(), inputs[other]->record.data());
      if (SAM_pairer_osr_next_entry(inputs[other].get(), n, T) < 0) {
        report_damaged(inputs[other]->name);
        ok = false;
      }
    }
    if (SAM_pairer_osr_next_entry(inputs[first].get(), n, T) < 0) {
      report_damaged(inputs[first]->name);
      ok = false;
    }
  }
  // A damaged or unreadable file ends this worker's loop early; what it delivered before that
  // stands.
  if (!ok) pairer->is_internal_error = 1;
  pairer->total_orphan_reads += alone;
  return nullptr;
}

void* SAM_pairer_rescure_orphants_max_FP(void* arg) {
  return pairer_run_worker_guarded(arg, SAM_pairer_rescure_orphants_max_FP_body);
}

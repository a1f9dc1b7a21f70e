// Phase 1 of the sorted mode: each worker takes chunks in turn and pairs a
// record with its mate through the held record (adjacent mates) or its own
// orphan table; records straddling BAM chunks are joined afterwards.
#include <unistd.h>

#include <vector>

#include "foundation/zandrel.h"
#include "pairer/pairer-internal.h"
#include "pairer/pairer-record.h"

// Each worker takes a chunk under the input lock and walks its records, keeping at most one paired
// record on hold. The next paired record either matches the held key and is delivered with it, or
// pushes the held one to the worker's orphan table and takes its place. Tables are written to
// spill files when they grow too large and at the end. Once the workers are done, the margin
// table's halves are joined and sent through the same per-record routine on the first worker's
// state. An empty immediate_last_read_full_name means that nothing is held.
void SAM_pairer_clear_held(SAM_pairer_thread_t* t) {
  t->immediate_last_read_full_name[0] = 0;
  t->immediate_last_read_name_len = 0;
  t->immediate_last_read_bin_len = 0;
  t->immediate_last_read_flags = 0;
}

// A hit is erased on delivery, so of three records with one key the first two form a pair and the
// third waits as a new entry.
void SAM_pairer_do_read_test(SAM_pairer_context_t* pairer, SAM_pairer_thread_t* t, int name_len, const char* name,
                             int bin_len, char* bin, int flags) {
  std::string key(name, name_len);
  auto it = t->orphant_table->find(key);
  if (it != t->orphant_table->end()) {
    SAM_pairer_deliver(pairer, t->thread_id, bin, it->second.data());
    t->orphant_table->erase(it);
    t->orphant_space = t->orphant_space > static_cast<unsigned long long>(bin_len) ? t->orphant_space - bin_len : 0;
    return;
  }
  try {
    // The record is copied by length because it contains zero bytes; the caller may overwrite its
    // buffer afterwards.
    t->orphant_table->emplace(std::move(key), std::string(bin, bin_len));
  } catch (const std::bad_alloc&) {
    pairer_out_of_memory();
    pairer->is_internal_error = 1;
    return;
  }
  t->orphant_space += bin_len;
}

// A new record never goes straight to the table. For keys A, B, A, B the first A and B are stored
// in turn, the second A finds its mate when the last B displaces it, and that B is matched by
// settle_held.
void SAM_pairer_do_one_BIN(SAM_pairer_context_t* pairer, SAM_pairer_thread_t* t, char* bin, int bin_len) {
  // Records delivered alone need no read key.
  const int record_flags = static_cast<unsigned char>(bin[18]) | (static_cast<unsigned char>(bin[19]) << 8);
  if (pairer->is_single_end_mode || !(record_flags & 1)) {
    SAM_pairer_deliver(pairer, t->thread_id, bin, nullptr);
    t->readno_in_chunk++;
    return;
  }
  char key[SAM_PAIRER_KEY_BUFFER];
  int flags = 0;
  int key_len = SAM_pairer_get_read_full_name(pairer, t, bin, bin_len, key, &flags);
  if (t->immediate_last_read_full_name[0] && key_len == t->immediate_last_read_name_len &&
      memcmp(key, t->immediate_last_read_full_name, key_len) == 0) {
    SAM_pairer_deliver(pairer, t->thread_id, bin, t->immediate_last_read_bin);
    SAM_pairer_clear_held(t);
    t->readno_in_chunk++;
    return;
  }
  if (t->immediate_last_read_full_name[0]) {
    // The first three records of a chunk cannot raise the notice. The flag is tested again under
    // the lock so that only one worker makes the callback.
    if (t->readno_in_chunk >= 3 && !pairer->is_unsorted_notified) {
      pairer_lock_guard guard(&pairer->unsorted_notification_lock);
      if (!pairer->is_unsorted_notified) {
        pairer->is_unsorted_notified = 1;
        if (pairer->unsorted_notification) pairer->unsorted_notification(pairer, t->immediate_last_read_bin, bin);
      }
    }
    // The displaced record must be looked up or stored before its buffer is overwritten below.
    SAM_pairer_do_read_test(pairer, t, t->immediate_last_read_name_len, t->immediate_last_read_full_name,
                            t->immediate_last_read_bin_len, t->immediate_last_read_bin, t->immediate_last_read_flags);
  }
  if (!pairer_grow_buffer(&t->immediate_last_read_bin, &t->immediate_last_read_bin_capacity, bin_len)) {
    pairer->is_internal_error = 1;
    SAM_pairer_clear_held(t);
    t->readno_in_chunk++;
    return;
  }
  memcpy(t->immediate_last_read_bin, bin, bin_len);
  // The copied key includes its closing zero. It cannot start with a zero byte, since even an
  // empty read name is followed by a field mark, so the test for a held record stays valid.
  memcpy(t->immediate_last_read_full_name, key, key_len + 1);
  t->immediate_last_read_name_len = key_len;
  t->immediate_last_read_bin_len = bin_len;
  t->immediate_last_read_flags = flags;
  t->readno_in_chunk++;
}

static int SAM_pairer_do_next_read(SAM_pairer_context_t* pairer, SAM_pairer_thread_t* t) {
  char* bin = nullptr;
  int bin_len = 0;
  if (!SAM_pairer_get_next_read_BIN(pairer, t, &bin, &bin_len) || pairer->is_bad_format) {
    if (pairer->is_bad_format) pairer->BAM_header_parsed = 1;
    return 1;
  }
  SAM_pairer_do_one_BIN(pairer, t, bin, bin_len);
  return 0;
}

// The mate may already be in the table, so a held record has to be looked up before it is given
// up.
static void settle_held(SAM_pairer_context_t* pairer, SAM_pairer_thread_t* t) {
  if (t->immediate_last_read_full_name[0]) {
    SAM_pairer_do_read_test(pairer, t, t->immediate_last_read_name_len, t->immediate_last_read_full_name,
                            t->immediate_last_read_bin_len, t->immediate_last_read_bin, t->immediate_last_read_flags);
    SAM_pairer_clear_held(t);
  }
}

static void spill(SAM_pairer_context_t* pairer, SAM_pairer_thread_t* t) {
  if (t->spill_failed) return;
  if (SAM_pairer_update_orphant_table(pairer, t)) {
    t->spill_failed = 1;
    pairer->is_internal_error = 1;
  }
}

static void* SAM_pairer_thread_run_body(void* arg) {
  auto* s = static_cast<SAM_pairer_worker_start_t*>(arg);
  SAM_pairer_context_t* pairer = s->pairer;
  SAM_pairer_thread_t* t = pairer->threads + s->thread_no;
  delete s;
  for (;;) {
    bool have_chunk = false;
    {
      // Reading and numbering share one lock, so chunk numbers follow the order in which chunks
      // are taken. Until the header is parsed only worker 0 may read; the others sleep outside the
      // lock and try again.
      pairer_lock_guard guard(&pairer->input_fp_lock);
      if (pairer->is_bad_format || pairer->is_incomplete_BAM) break;
      if (pairer->BAM_header_parsed || t->thread_id == 0) {
        int finished = 0;
        t->need_find_start = pairer->input_is_BAM && pairer->BAM_header_parsed;
        SAM_pairer_fill_BIN_buff(pairer, t, &finished);
        t->chunk_number = pairer->input_chunk_no++;
        have_chunk = true;
      }
    }
    if (!have_chunk) {
      usleep(10000);
      if (pairer->is_bad_format || pairer->is_incomplete_BAM) break;
      continue;
    }
    // An empty SAM file still has its (empty) header handed over.
    bool empty_sam_header = !pairer->input_is_BAM && t->thread_id == 0 && !pairer->BAM_header_parsed;
    if (t->input_buff_SBAM_used > 0 || empty_sam_header) {
      while (!SAM_pairer_do_next_read(pairer, t)) {
      }
      pairer->total_input_reads += t->readno_in_chunk;
      if (pairer->is_bad_format || pairer->is_incomplete_BAM) break;
    }
    settle_held(pairer, t);
    if (t->orphant_space > static_cast<unsigned long long>(pairer->input_buff_SBAM_size)) spill(pairer, t);
    if (t->chunk_is_last) {
      // This also releases workers still waiting for the header when the input ends early.
      pairer->BAM_header_parsed = 1;
      break;
    }
  }
  if (pairer->is_bad_format) return nullptr;  // the pass is void; its files are removed before the fix-up
  // Something can still be held here only when an incomplete BAM broke off the record loop;
  // otherwise this does nothing.
  settle_held(pairer, t);
  if (!t->orphant_table->empty()) spill(pairer, t);
  return nullptr;
}

// Must run after the workers have stopped, because it uses the first worker's table. Each value is
// a 4-byte length and that many bytes: an E part of 100 and an S part of 180 give a 280-byte
// record.
void SAM_pairer_finish_margin_table(SAM_pairer_context_t* pairer) {
  SAM_pairer_thread_t* t = pairer->threads;
  SAM_pairer_clear_held(t);
  auto& table = *pairer->bam_margin_table;
  std::vector<char> joined;
  for (auto& [key, value] : table) {
    // The key of the other margin of the same record.
    std::string partner = key;
    partner[0] = key[0] == 'E' ? 'S' : 'E';
    if (key[0] != 'E') {
      // An S margin is always taken with its E margin; alone it is a record cut in two.
      if (!table.count(partner)) pairer->is_bad_format = 1;
      // Joining is done from the E side only, so each record is built once.
      continue;
    }
    auto s = table.find(partner);
    if (s == table.end()) {
      pairer->is_bad_format = 1;
      continue;
    }
    uint32_t ne = pairer_get_u32(value.data()), ns = pairer_get_u32(s->second.data());
    joined.assign(value.data() + 4, value.data() + 4 + ne);
    joined.insert(joined.end(), s->second.data() + 4, s->second.data() + 4 + ns);
    if (SAM_pairer_verify_read_bin_ONE(pairer, joined.data(), static_cast<long long>(joined.size())) != 1) {
      pairer->is_bad_format = 1;
      continue;
    }
    // Restarting the count for every joined record keeps it below the threshold of the unsorted
    // notice.
    t->readno_in_chunk = 0;
    pairer->total_input_reads += 1;
    SAM_pairer_do_one_BIN(pairer, t, joined.data(), static_cast<int>(joined.size()));
  }
  table.clear();
  settle_held(pairer, t);
  if (!t->orphant_table->empty()) spill(pairer, t);
}

void* pairer_run_worker_guarded(void* arg, void* (*body)(void*)) {
  // Read before the call, because the body deletes its argument.
  SAM_pairer_context_t* pairer = static_cast<SAM_pairer_worker_start_t*>(arg)->pairer;
  try {
    return body(arg);
  } catch (...) {
    // An exception leaving a thread function would end the process. Setting is_bad_format also
    // makes the other scanning workers leave their loops.
    pairer_out_of_memory();
    pairer->is_internal_error = 1;
    pairer->is_bad_format = 1;
  }
  return nullptr;
}

void* SAM_pairer_thread_run(void* arg) { return pairer_run_worker_guarded(arg, SAM_pairer_thread_run_body); }

// Records written by several workers in fragment order, and what happens
// when a worker stops early: a fragment whose turn is passed is skipped,
// a stop (requested or from a failed write) releases every waiting worker.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "record_fixtures.h"

using namespace record_test;

namespace {

// Worker threads draw fragment numbers from one shared counter and write a record for each, so
// they reach the output in an unpredictable order. Once they are joined and the output is closed,
// the tests read the file back with samtools and turn record names into fragment numbers again,
// which shows gaps, repeats and wrong order. Most of this goes through run_pass, steered by a
// pass_setup, and its pass_result names the one fragment to leave out of the expected list. The
// event support and input error tests start threads of their own, because they call other entry
// points.
enum class early_stop { none, pass_turn, request_stop };

struct pass_setup {
  int threads = 4;
  int fragments = 3000;
  early_stop stop = early_stop::none;
  // A negative value changes the meaning of stop_after from a count of records written by one
  // worker to a fragment number.
  int stopping_worker = 1;
  int stop_after = 5;  // fragments the stopping worker writes first
  // Zero turns this off. Fragment 0 counts as a k-th one, so 3 over 3000 fragments gives 1000
  // without a location.
  int unmapped_every = 0;  // every k-th fragment has no location
};

// The one-letter prefix and zero padding are undone by numbers_of: 7 becomes r000007 and is read
// back as 7.
std::string name_of(long long n) {
  char name[32];
  std::snprintf(name, sizeof(name), "r%06lld", n);
  return name;
}

struct pass_result {
  // Stays -1 when no worker stopped; that equals no fragment number, so the expected lists then
  // leave nothing out. One worker at most writes it and it is read after the joins, so it needs no
  // lock.
  long long stopped_fragment = -1;  // held by the worker that stopped
};

// Runs workers that fetch fragment numbers in order and write one
// single-end record each, as the realignment pass does.  Returns after
// every worker has been joined; a watchdog stops the output (and fails the
// test) if they have not finished in time.
pass_result run_pass(global_context_t* c, const pass_setup& setup) {
  reference_t* ref = shared_reference();
  std::mutex fetch_lock;
  long long next = 0;
  pass_result result;
  // Sized before any thread starts, so the pointers the workers take into it stay valid.
  std::vector<thread_context_t> workers(static_cast<size_t>(setup.threads));

  auto body = [&](int id) {
    // A lone worker passes no thread context. Its entry in workers then stays zero and adds
    // nothing to the totals at the end.
    thread_context_t* tc = setup.threads > 1 ? &workers[static_cast<size_t>(id)] : nullptr;
    if (tc) tc->thread_id = id;
    zandrel_output_context_t out{};
    if (init_output_context(c, &out) != 0) return;
    int written = 0;
    for (;;) {
      long long n;
      {
        // The check and the increment share one lock hold, so numbers are handed out once and
        // without gaps. The lock is released before writing, which lets a later fragment reach the
        // output first.
        std::lock_guard<std::mutex> hold(fetch_lock);
        if (next >= setup.fragments) break;
        n = next++;
      }
      // A stopping worker of -1 is whoever fetches fragment stop_after: under load
      // one given worker may never reach its own count.
      const bool stops_here = setup.stopping_worker < 0 ? n == setup.stop_after
                                                        : id == setup.stopping_worker && written == setup.stop_after;
      if (setup.stop != early_stop::none && stops_here) {
        result.stopped_fragment = n;
        if (setup.stop == early_stop::pass_turn) {
          // Gives up the turn of n without writing a record; otherwise the workers holding later
          // fragments would keep waiting for it.
          core_output_pass_turn(c, tc, n);
          // A lone worker skips the fragment; one of several leaves the
          // rest of the chunk to the others.
          if (!tc) {
            // Moves the count past stop_after. With 5, fragments 0 to 4 are written and 5 is
            // skipped; if the count stayed at 5, every later fragment would be skipped too.
            written++;
            continue;
          }
        } else {
          core_output_request_stop(c);
        }
        break;
      }
      // Positions do not rise with the fragment number: 78 gives 2886 and 79 gives 23. Output in
      // fragment order therefore cannot come from sorting by position.
      const long long pos = (n * 37) % 2900;
      auto l = make_location(linear(c, "chrA", pos), "50M", false);
      read_end_t e = make_end(name_of(n), ref->chrA.substr(static_cast<size_t>(pos), 50));
      read_end_t none;
      const bool unmapped = setup.unmapped_every && n % setup.unmapped_every == 0;
      // Unmapped fragments make this call too, with a null result and a location count of 0, so
      // their turn is dealt with inside it.
      int status = write_realignments_for_fragment(c, tc, &out, n, unmapped ? nullptr : &l->result, nullptr,
                                                   e.name.data(), none.name.data(), e.seq.data(), none.seq.data(),
                                                   e.qual.data(), none.qual.data(), 50, 0, unmapped ? 0 : 1, 0, 0,
                                                   0);
      written++;
      // A failed write or a stopped output ends this worker here, still passing through the
      // clean-up below.
      if (status != 0) break;
    }
    destroy_output_context(c, &out);
  };

  // Joining a thread has no time limit, so the joins run in a task whose future can be waited on
  // with one. The async policy matters: a deferred task would never report ready.
  auto all = std::async(std::launch::async, [&] {
    std::vector<std::thread> threads;
    for (int i = 0; i < setup.threads; i++) threads.emplace_back(body, i);
    for (auto& t : threads) t.join();
  });
  if (all.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "workers still waiting for their turn";
    // Without this the wait below could hang on the same stuck workers and the failure would never
    // be reported.
    core_output_request_stop(c);
  }
  // Needed even after a timeout, since the workers use this function's locals by reference and
  // their counters are read next.
  all.wait();
  for (const thread_context_t& w : workers) {
    c->all_mapped_reads += w.all_mapped_reads;
    c->all_unmapped_reads += w.all_unmapped_reads;
  }
  return result;
}

std::vector<long long> numbers_of(const std::vector<sam_row>& rows) {
  std::vector<long long> out;
  for (const auto& r : rows) out.push_back(std::stoll(r.qname.substr(1)));
  return out;
}

TEST(OrderedOutput, SamInFragmentOrderAtOneAndFourThreads) {
  for (int threads : {1, 4}) {
    for (early_stop stop : {early_stop::none, early_stop::pass_turn}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, stop " + std::to_string(static_cast<int>(stop)));
      testkit::TempDir dir;
      context_ptr c = new_context(false);
      open_sam(c.get(), dir.file("o.sam"));
      pass_setup setup;
      setup.threads = threads;
      setup.stop = stop;
      // Picks worker 0 when alone and worker 3 of four.
      setup.stopping_worker = threads - 1;
      pass_result r = run_pass(c.get(), setup);
      close_sam(c.get());
      std::vector<long long> got = numbers_of(samtools_rows(dir.file("o.sam")));
      std::vector<long long> expected;
      for (long long n = 0; n < setup.fragments; n++)
        if (n != r.stopped_fragment) expected.push_back(n);
      EXPECT_EQ(got, expected);
      EXPECT_EQ(c->output_sam_is_full, 0);
    }
  }
}

TEST(OrderedOutput, IgnoredUnmappedFragmentsStillPassTheirTurn) {
  testkit::TempDir dir;
  context_ptr c = new_context(false);
  c->config.ignore_unmapped_reads = 1;
  open_sam(c.get(), dir.file("o.sam"));
  pass_setup setup;
  setup.unmapped_every = 3;
  run_pass(c.get(), setup);
  close_sam(c.get());
  std::vector<long long> got = numbers_of(samtools_rows(dir.file("o.sam")));
  std::vector<long long> expected;
  for (long long n = 0; n < setup.fragments; n++)
    if (n % 3 != 0) expected.push_back(n);
  EXPECT_EQ(got, expected);
  // Fragments 0, 3, up to 2997 are counted although none is in the file; the count comes from the
  // worker contexts that run_pass adds up.
  EXPECT_EQ(c->all_unmapped_reads, 1000u);
}

TEST(OrderedOutput, RequestedStopReleasesWaitingWorkers) {
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    testkit::TempDir dir;
    context_ptr c = new_context(false);
    open_sam(c.get(), dir.file("o.sam"));
    pass_setup setup;
    setup.threads = threads;
    setup.stop = early_stop::request_stop;
    // Whoever fetches fragment 100 stops the output, so the stop happens under any scheduling.
    setup.stopping_worker = -1;
    setup.stop_after = 100;
    pass_result r = run_pass(c.get(), setup);
    close_sam(c.get());
    EXPECT_TRUE(core_output_is_stopped(c.get()));
    // What was written is the run's beginning, in order, and nothing from
    // the stopped fragment on.
    std::vector<long long> got = numbers_of(samtools_rows(dir.file("o.sam")));
    for (size_t i = 0; i < got.size(); i++) EXPECT_EQ(got[i], static_cast<long long>(i));
    // At most fragments 0 to 99 can be there. Fewer is fine, because the stop may overtake earlier
    // fragments still waiting for their turn.
    EXPECT_LE(static_cast<long long>(got.size()), r.stopped_fragment);
  }
}

TEST(OrderedOutput, FullDiskStopsEveryWorker) {
  testkit::TempDir dir;
  const std::string full = testkit::make_full_device(dir);
  if (full.empty()) GTEST_SKIP() << testkit::kNoFullDevice;
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    context_ptr c = new_context(false);
    c->output_sam_fp = std::fopen(full.c_str(), "wb");
    ASSERT_NE(c->output_sam_fp, nullptr);
    c->config.is_BAM_output = 0;
    pass_setup setup;
    setup.threads = threads;
    run_pass(c.get(), setup);
    std::fclose(c->output_sam_fp);
    c->output_sam_fp = nullptr;
    EXPECT_EQ(c->output_sam_is_full, 1);
    EXPECT_TRUE(core_output_is_stopped(c.get()));
  }
}

TEST(OrderedOutput, BamInInputOrderAndUnordered) {
  for (bool keep_order : {true, false}) {
    SCOPED_TRACE(keep_order ? "input order" : "any order");
    testkit::TempDir dir;
    const std::string path = dir.file("o.bam");
    context_ptr c = new_context(false);
    c->config.is_input_read_order_required = keep_order ? 1 : 0;
    open_bam(c.get(), path, keep_order ? 1 : 4, dir);
    pass_setup setup;
    setup.stop = early_stop::pass_turn;
    pass_result r = run_pass(c.get(), setup);
    // Runs once per worker index, after the workers are joined and before the writer is closed.
    if (!keep_order)
      for (int i = 0; i < setup.threads; i++) SamBam_writer_finalise_thread(c->output_bam_writer, i);
    ASSERT_EQ(close_bam(c.get()), 0);
    ASSERT_TRUE(samtools_quickcheck(path));
    std::vector<long long> got = numbers_of(samtools_rows(path));
    std::vector<long long> expected;
    for (long long n = 0; n < setup.fragments; n++)
      if (n != r.stopped_fragment) expected.push_back(n);
    if (keep_order) {
      EXPECT_EQ(got, expected);
    } else {
      // Ignores order but still catches a lost or doubled record, which a plain set would not.
      EXPECT_EQ(std::multiset<long long>(got.begin(), got.end()),
                std::multiset<long long>(expected.begin(), expected.end()));
    }
  }
}

TEST(OrderedOutput, EventSupportCountedUnderTheEventLocks) {
  context_ptr c = new_context(false);
  indel_context_t events{};
  std::vector<zandrel_lock_t> locks(EVENT_BODY_LOCK_BUCKETS);
  for (auto& l : locks) zandrel_init_lock(&l);
  events.event_body_locks = locks.data();
  c->module_contexts[MODULE_INDEL_ID] = &events;
  chromosome_event_t deletion{}, junction{};
  deletion.global_event_id = 3;
  junction.global_event_id = 3 + EVENT_BODY_LOCK_BUCKETS;  // shares the lock
  // Starts 100 below the limit, so the 4000 supports added later must run into it.
  junction.final_counted_reads = EVENT_COUNTER_MAX - 100;

  auto one_read = [&](int left, int right) {
    realignment_result_t r{};
    r.supporting_chromosome_events[0] = &deletion;
    r.supporting_chromosome_events[1] = &junction;
    r.flanking_size_left[0] = static_cast<short>(left);
    r.flanking_size_right[0] = static_cast<short>(right);
    r.flanking_size_left[1] = static_cast<short>(right);
    r.flanking_size_right[1] = static_cast<short>(left);
    add_realignment_event_support(c.get(), &r);
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++)
    threads.emplace_back([&, t] {
      // The left flank peaks at 49 + 3 = 52, in the last thread, and the right at 60 - 0 = 60.
      // These are the maxima expected of the deletion below.
      for (int i = 0; i < 1000; i++) one_read(i % 50 + t, 60 - i % 50);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(deletion.final_counted_reads, 4000);
  EXPECT_EQ(junction.final_counted_reads, EVENT_COUNTER_MAX);  // saturates
  EXPECT_EQ(deletion.junction_flanking_left, 52);
  EXPECT_EQ(deletion.junction_flanking_right, 60);
  // The event context and its locks are locals destroyed before the global context, which must not
  // keep a pointer to them.
  c->module_contexts[MODULE_INDEL_ID] = nullptr;
  for (auto& l : locks) zandrel_destroy_lock(&l);
}

}  // namespace

namespace {

// Unequal mate files end the inputs: workers waiting for their turn leave
// whether or not the pass asked the output to stop.
TEST(OrderedOutput, InputErrorReleasesWaitingWorkers) {
  context_ptr c = new_context(false);
  zandrel_init_lock(&c->input_reads.input_lock);
  testkit::TempDir dir;
  open_sam(c.get(), dir.file("o.sam"));
  std::vector<thread_context_t> workers(3);
  std::vector<std::thread> threads;
  std::atomic<int> left{0};
  // Fragment 0 never comes; fragments 1 to 3 wait for it.
  for (int i = 0; i < 3; i++)
    threads.emplace_back([&, i] {
      workers[static_cast<size_t>(i)].thread_id = i;
      sam_record_fields_t f{"r", 4, "*", 0, 0, "*", "*", 0, 0, 1, "A", "I", ""};
      // Numbering starts at i + 1, so the turn of fragment 0 is never taken and each call has to
      // wait.
      add_buffered_fragment(c.get(), &workers[static_cast<size_t>(i)], i + 1, &f, nullptr, 1, 0);
      left++;
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // After the pause for the threads to reach their wait, none may have got past the missing
  // fragment.
  EXPECT_EQ(left.load(), 0);
  {
    zandrel_lock_guard hold(&c->input_reads.input_lock);
    // The field is a plain int that waiting threads may read at the same moment, hence the atomic
    // access.
    std::atomic_ref<int>(c->input_reads.is_internal_error).store(1);
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(left.load(), 3);
  close_sam(c.get());
  // The released workers must leave without writing, as their turn never came.
  EXPECT_TRUE(samtools_rows(dir.file("o.sam")).empty());
  zandrel_destroy_lock(&c->input_reads.input_lock);
}

}  // namespace

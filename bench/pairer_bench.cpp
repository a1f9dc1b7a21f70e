// Pairing throughput of the read-pair engine: pairs every record of a BAM
// file and either counts the deliveries or writes them with the engine's
// BAM writer.  Usage: pairer_bench <in.bam> <threads> <count|write> [out.bam]
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pairer/pairer.h"

namespace {

// Atomic, so that deliveries made from several threads at once lose no increment.
std::atomic<unsigned long long> records{0}, pairs{0};

// A null bin2 means a record delivered without a mate. Five pairs and three single records
// therefore give records 13 and pairs 5.
int count_output(void*, int, char*, char* bin2) {
  records += bin2 ? 2 : 1;
  if (bin2) pairs++;
  return 0;
}
int count_header(void*, int, int, unsigned int, char*, unsigned int) { return 0; }
// Drops what was counted before a reset, so that the totals describe only the deliveries after it.
void count_reset(void*) {
  records = 0;
  pairs = 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s in.bam threads count|write [out.bam]\n", argv[0]);
    return 2;
  }
  int threads = atoi(argv[2]);
  bool write = std::string(argv[3]) == "write";
  // The process id keeps the temporary files of runs going on at the same time apart.
  std::string prefix = std::string(argc > 4 ? argv[4] : "/tmp/pairer-bench") + "-tmp-" + std::to_string(getpid());
  auto t0 = std::chrono::steady_clock::now();
  SAM_pairer_writer_main_t writer;
  SAM_pairer_context_t p;
  int rc;
  if (write) {
    if (SAM_pairer_writer_create(&writer, threads, 1, 1, 1, argv[4])) return 1;
    if (SAM_pairer_create(&p, threads, 64, 1, 0, 0, 0, 0, 0, argv[1], SAM_pairer_writer_reset,
                          SAM_pairer_multi_thread_header, SAM_pairer_multi_thread_output, prefix.c_str(), &writer,
                          99999999))
      return 1;
    rc = SAM_pairer_run(&p);
    SAM_pairer_destroy(&p);
    // The writer is destroyed after the engine that delivers to it, and a failure here turns a
    // good run into a failed one.
    if (SAM_pairer_writer_destroy(&writer)) rc = 1;
  } else {
    // The context pointer can be null because the three counting callbacks ignore it and use the
    // globals.
    if (SAM_pairer_create(&p, threads, 64, 1, 0, 0, 0, 0, 0, argv[1], count_reset, count_header, count_output,
                          prefix.c_str(), nullptr, 99999999))
      return 1;
    rc = SAM_pairer_run(&p);
    SAM_pairer_destroy(&p);
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  printf("%.3f\n", secs);
  // In write mode both counters stay 0, since count_output is not the output callback there.
  fprintf(stderr, "engine %s threads=%d rc=%d seconds=%.3f records=%llu pairs=%llu\n", write ? "write" : "count",
          threads, rc, secs, static_cast<unsigned long long>(records), static_cast<unsigned long long>(pairs));
  return rc ? 1 : 0;
}

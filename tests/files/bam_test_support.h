// Shared by the BAM writer and sort tests: SAM text through the writer,
// and samtools as the judge.
#pragma once

#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "files/sambam-writer.h"
#include "testkit.h"

namespace bamtest {

struct sam_text {
  std::vector<std::string> header;
  std::vector<std::string> records;
};

// Empty fields between separators are kept, so column numbers stay right, but a trailing separator
// adds no empty part: "a\t\tb\t" gives "a", "" and "b".
inline std::vector<std::string> split(const std::string& text, char by) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, by)) parts.push_back(part);
  return parts;
}

inline sam_text load_sam(const std::string& path) {
  sam_text sam;
  for (const std::string& line : split(testkit::read_file(path), '\n')) {
    // The test of line[0] below needs at least one character.
    if (line.empty()) continue;
    (line[0] == '@' ? sam.header : sam.records).push_back(line);
  }
  return sam;
}

// One SAM line into the writer; the writer's answer.
inline int add_sam_line(SamBam_Writer* writer, int thread_no, const std::string& line, int committable = 1) {
  // The line must have at least the eleven mandatory SAM columns, as f[0] to f[10] are read by
  // index, and numeric columns must parse or std::stoi and std::stoul throw.
  std::vector<std::string> f = split(line, '\t');
  std::string tags;
  // Rejoins the optional columns with tabs between them and none in front; with eleven columns the
  // string stays empty.
  for (size_t i = 11; i < f.size(); i++) tags += (i > 11 ? "\t" : "") + f[i];
  // A "*" means the sequence is absent, so its length is 0 rather than 1.
  const int read_len = f[9] == "*" ? 0 : static_cast<int>(f[9].size());
  return SamBam_writer_add_read(writer, thread_no, f[0].c_str(), static_cast<unsigned>(std::stoul(f[1])), f[2].c_str(),
                                static_cast<unsigned>(std::stoul(f[3])), std::stoi(f[4]), f[5].c_str(), f[6].c_str(),
                                static_cast<unsigned>(std::stoul(f[7])), std::stoi(f[8]), read_len, f[9].c_str(),
                                f[10].c_str(), tags.c_str(), committable);
}

struct write_options {
  int threads = 1;
  bool sort = false;
  std::string prefix;            // temporary prefix for sorting
  // 0 leaves the writer's own size in place.
  long long sort_chunk_size = 0; // knob: small sort bins
  // Matters only with more than one thread. For 10 records and 3 threads, slices are 0-2, 3-5 and
  // 6-9, while round robin gives thread 0 records 0, 3, 6 and 9.
  bool contiguous = true;        // threads take slices (else round robin)
};

// Writes a SAM file's header and records as BAM; close()'s result.
inline int write_sam_as_bam(const sam_text& sam, const std::string& bam, const write_options& options) {
  SamBam_Writer writer;
  if (SamBam_writer_create(&writer, bam.c_str(), options.threads, options.sort ? 1 : 0, options.prefix.c_str()) != 0)
    return -100;
  if (options.sort_chunk_size) SamBam_writer_set_sort_chunk_size(&writer, options.sort_chunk_size);
  for (const std::string& line : sam.header) SamBam_writer_add_header(&writer, line.c_str(), 1);
  // Comes after the last header line and before the first record.
  SamBam_writer_finish_header(&writer);
  const size_t n = sam.records.size();
  if (options.threads <= 1) {
    // Without workers the thread number is -1, paired with the one-thread finaliser below.
    for (const std::string& line : sam.records) add_sam_line(&writer, -1, line);
    SamBam_writer_finalise_one_thread(&writer);
  } else {
    std::vector<std::thread> workers;
    for (int t = 0; t < options.threads; t++) {
      // t is copied because the loop changes it while workers run; the rest is captured by
      // reference and outlives them through the join.
      workers.emplace_back([&, t] {
        if (options.contiguous) {
          for (size_t i = n * t / options.threads; i < n * (t + 1) / options.threads; i++)
            add_sam_line(&writer, t, sam.records[i]);
        } else {
          for (size_t i = t; i < n; i += options.threads) add_sam_line(&writer, t, sam.records[i]);
        }
        // Each worker finalises its own number, after its last record.
        SamBam_writer_finalise_thread(&writer, t);
      });
    }
    // Every worker must be done with the shared writer before it is closed.
    for (auto& worker : workers) worker.join();
  }
  return SamBam_writer_close(&writer);
}

inline int sh(const std::string& command, std::string* out = nullptr) { return testkit::run_command(command, out); }

// The exit status is dropped, so a failed command shows only in its text.
inline std::string output_of(const std::string& command) {
  std::string out;
  sh(command, &out);
  return out;
}

inline std::string tools(const std::string& script) { return std::string(ZANDREL_TEST_TOOLS) + "/" + script; }
inline std::string python() { return ZANDREL_PYTHON; }

inline void make_records(const std::string& sam, int count, int seed, const std::string& refs = "") {
  std::string command = python() + " " + tools("make_bam_records.py") + " " + sam + " " + std::to_string(count) + " " +
                        std::to_string(seed);
  if (!refs.empty()) command += " --refs " + refs;
  // Stops the whole test program, so no test goes on without its input.
  if (sh(command) != 0) std::abort();
}

// "OK ..." when the python walker accepts the file.
inline std::string walk(const std::string& path) {
  std::string out;
  int status = sh(python() + " " + tools("bgzf_walk.py") + " " + path, &out);
  return (status == 0 ? "OK " : "FAIL ") + out;
}

}  // namespace bamtest

// Helpers of the libFuzzer targets (tests/*/fuzz_*.cpp): the input as a
// file for parsers that read paths, a quiet console and a small index.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <zlib.h>

#include "entries/tool-mains.h"
#include "host.h"

namespace fuzzkit {

// One directory per fuzzing process, made on first use and removed at exit.
class ScratchDir {
 public:
  static ScratchDir& get() {
    static ScratchDir dir;
    return dir;
  }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // Removes whatever one input left behind (outputs, temporary files).
  void clear() {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(path_, ec)) std::filesystem::remove_all(e.path(), ec);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }

 private:
  ScratchDir() {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/zandrel-fuzz-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    if (mkdtemp(buf.data())) path_ = buf.data();
  }
  std::string path_;
};

// Writes bytes to a file in the scratch directory; returns its path.
inline std::string write_input(const std::string& name, const uint8_t* data, size_t size) {
  std::string path = ScratchDir::get().file(name);
  FILE* fp = fopen(path.c_str(), "wb");
  if (fp) {
    if (size) fwrite(data, 1, size, fp);
    fclose(fp);
  }
  return path;
}

// Console text is collected and dropped while it lives, and the scratch
// directory is emptied when it ends.
class Quiet {
 public:
  Quiet() { host_console_capture_begin(); }
  ~Quiet() {
    host_console_capture_end();
    ScratchDir::get().clear();
  }
  Quiet(const Quiet&) = delete;
  Quiet& operator=(const Quiet&) = delete;
};

// Splits the input in two at the first occurrence of a separator byte
// sequence (or returns all as the first part).
inline std::pair<std::string, std::string> split_input(const uint8_t* data, size_t size, const std::string& sep) {
  std::string all(reinterpret_cast<const char*>(data), size);
  size_t at = all.find(sep);
  if (at == std::string::npos) return {all, std::string()};
  return {all.substr(0, at), all.substr(at + sep.size())};
}

// The bytes as one gzip member (zlib's default level).
inline std::string gzip_bytes(const std::string& plain) {
  z_stream zs{};
  std::string out;
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) return out;
  out.resize(deflateBound(&zs, plain.size()) + 32);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  zs.avail_in = static_cast<uInt>(plain.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

inline std::string write_input(const std::string& name, const std::string& bytes) {
  return write_input(name, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// A full index of seeded random bases, one chromosome of `length` bases per
// name, in a folder of its own that outlives the inputs (the scratch
// directory is emptied after each) and goes when the process ends.  The
// index's base name, or "" when it could not be built.  Call it once.
inline std::string build_small_index(const std::vector<const char*>& names, int length, unsigned seed) {
  static struct folder {
    std::string path;
    folder() {
      char pattern[] = "/tmp/zandrel-fuzz-index-XXXXXX";
      if (mkdtemp(pattern)) path = pattern;
    }
    ~folder() {
      std::error_code ignored;
      if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
  } dir;
  if (dir.path.empty()) return std::string();
  const std::string fasta = dir.path + "/ref.fa";
  FILE* fp = std::fopen(fasta.c_str(), "w");
  if (!fp) return std::string();
  unsigned state = seed;
  for (const char* name : names) {
    std::fprintf(fp, ">%s\n", name);
    for (int i = 0; i < length; i++) {
      state = state * 1103515245u + 12345u;
      std::fputc("ACGT"[(state >> 16) & 3], fp);
      if (i % 60 == 59) std::fputc('\n', fp);
    }
    std::fputc('\n', fp);
  }
  std::fclose(fp);
  std::string base = dir.path + "/idx";
  std::vector<std::string> args = {"buildindex", "-F", "-M", "1", "-o", base, fasta};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  host_console_capture_begin();
  const int built = main_buildindex(static_cast<int>(args.size()), argv.data());
  host_console_capture_end();
  return built == 0 ? base : std::string();
}

}  // namespace fuzzkit

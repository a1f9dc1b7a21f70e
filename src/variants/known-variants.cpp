// Known variants of a VCF file go into the block files as 12-byte records,
// so the pile-up of each block knows its annotated SNP positions.
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "files/block-files.h"
#include "foundation/seek-zlib.h"
#include "foundation/zandrel.h"
#include "foundation/zanlog.h"
#include "variants/split-internal.h"

namespace {

// VCF lines are judged on their first fields and INFO, which lie well inside
// this; the rest of a longer line is passed over.
constexpr int VCF_LINE_KEPT = 1024 * 1024;

// The next line (its first VCF_LINE_KEPT bytes); false at the end.
bool next_vcf_line(autozip_fp* fp, std::vector<char>* buf) {
  int len = autozip_gets(fp, buf->data(), VCF_LINE_KEPT);
  if (len <= 0) return false;
  if (fp->is_plain && (*buf)[len - 1] != '\n') {
    // Drain the rest of an over-long plain line so it is not taken as lines.
    std::vector<char> rest(65536);
    for (;;) {
      int more = autozip_gets(fp, rest.data(), static_cast<int>(rest.size()));
      if (more <= 0 || rest[more - 1] == '\n') break;
    }
  }
  return true;
}

// Splits on tab runs, leading tabs passed over.
int split_tabs(char* line, char** fields, int max) {
  int n = 0;
  char* p = line;
  while (n < max) {
    while (*p == '\t') p++;
    if (!*p || *p == '\n' || *p == '\r') break;
    fields[n++] = p;
    while (*p && *p != '\t' && *p != '\n' && *p != '\r') p++;
    if (*p != '\t') {
      *p = 0;
      break;
    }
    *p++ = 0;
  }
  return n;
}

// An allele of ALT (comma-separated) as long as REF.
bool has_same_length_allele(const char* ref, const char* alt) {
  const size_t ref_len = strlen(ref);
  const char* p = alt;
  for (;;) {
    while (*p == ',') p++;
    if (!*p) return false;
    const char* e = strchr(p, ',');
    size_t len = e ? static_cast<size_t>(e - p) : strlen(p);
    if (len == ref_len) return true;
    if (!e) return false;
    p = e;
  }
}

}  // namespace

int break_VCF_file(const char* VCF_file, HashTable* pool, const char* prefix, chromosome_t* known_chromosomes) {
  auto* fp = new (std::nothrow) autozip_fp{};
  if (!fp) {
    Rprintf("%s\n", ZANDREL_OUT_OF_MEMORY_TEXT);
    return -1;
  }
  const int opened = autozip_open(VCF_file, fp);
  if (opened < 0) {
    delete fp;
    if (opened == -1) {
      Rprintf("The specified VCF does not exist.\n");
      return 0;
    }
    // Begins as gzip but cannot be read (the reader said why).
    Rprintf("ERROR: unable to read the VCF file '%s'.\n", VCF_file);
    return -1;
  }
  known_chromosome_index chromosomes(known_chromosomes);
  std::vector<char> line(VCF_LINE_KEPT + 1);
  int result = 0;
  while (!result && next_vcf_line(fp, &line)) {
    if (line[0] == '#' || strstr(line.data(), "INDEL")) continue;
    char* f[5];
    if (split_tabs(line.data(), f, 5) < 5) continue;
    if (!has_same_length_allele(f[3], f[4])) continue;
    const chromosome_t* chro = chromosomes.find(f[0]);
    unsigned long long pos = 0;
    for (const char* p = f[1]; *p >= '0' && *p <= '9' && pos <= UINT32_MAX; p++) pos = pos * 10 + (*p - '0');
    if (!chro || pos < 1 || pos > chro->known_length || pos > UINT32_MAX) continue;
    int close_now = 0;
    FILE* out = block_stream_for(pool, prefix, chro, static_cast<unsigned int>(pos), &close_now);
    if (!out) {
      result = -1;
      break;
    }
    VCF_temp_read_t rec;
    memset(&rec, 0, sizeof(rec));
    rec.record_type = BLOCK_RECORD_VCF;
    rec.pos = static_cast<unsigned int>(pos);
    rec.type = 256;
    result = finish_block_record(out, close_now, fwrite(&rec, sizeof(rec), 1, out) == 1 ? 0 : 1);
  }
  // Known variants read only in part would call some positions as new.
  if (!result && autozip_has_failed(fp)) {
    Rprintf("ERROR: unable to read the VCF file '%s' to its end.\n", VCF_file);
    result = -1;
  }
  autozip_close(fp);
  delete fp;
  return result;
}

// The transparent line reader over plain or gzip files.
#include <cstring>

#include "foundation/seek-zlib.h"
#include "foundation/zandrel.h"

int autozip_open(const char* fname, autozip_fp* fp) {
  memset(fp, 0, sizeof(*fp));
  snprintf(fp->filename, sizeof(fp->filename), "%s", fname);
  FILE* stream = fopen(fname, "rb");
  if (!stream) return -1;
  unsigned char probe[2];
  size_t got = fread(probe, 1, 2, stream);
  if (got == 2 && probe[0] == 31 && probe[1] == 139) {
    // seekgz_open takes the stream over, also when it fails.
    if (seekgz_open(fname, &fp->gz_fp, stream) != 0) return -2;
    return 1;
  }
  fp->is_plain = 1;
  fp->plain_fp = stream;
  // The probe bytes are handed back one by one, so a first line of "\n"
  // stays a line of its own.
  fp->is_first_chars = static_cast<int>(got);
  for (size_t i = 0; i < got; i++) fp->first_chars[2 - got + i] = static_cast<char>(probe[i]);
  return 0;
}

int autozip_gets(autozip_fp* fp, char* buf, int size) {
  if (!fp->is_plain) {
    seekgz_preload_buffer(&fp->gz_fp, nullptr);
    return seekgz_gets(&fp->gz_fp, buf, size);
  }
  if (ferror(fp->plain_fp)) {  // said when it happened; the indicator stays set
    if (size > 0) buf[0] = 0;
    return -1;
  }
  if (size <= 1) {
    if (size == 1) buf[0] = 0;
    return 0;
  }
  int len = 0;
  while (fp->is_first_chars > 0 && len < size - 1) {
    char c = fp->first_chars[2 - fp->is_first_chars];
    fp->is_first_chars--;
    buf[len++] = c;
    if (c == '\n') {
      buf[len] = 0;
      return len;
    }
  }
  buf[len] = 0;
  if (len < size - 1 && fgets(buf + len, size - len, fp->plain_fp)) len += static_cast<int>(strlen(buf + len));
  if (ferror(fp->plain_fp)) {
    Rprintf("ERROR: unable to read the file %s.\n", fp->filename);
    buf[0] = 0;
    return -1;
  }
  return len;
}

int autozip_has_failed(autozip_fp* fp) {
  if (!fp->is_plain) return seekgz_has_failed(&fp->gz_fp);
  return fp->plain_fp && ferror(fp->plain_fp) ? 1 : 0;
}

void autozip_close(autozip_fp* fp) {
  if (fp->is_plain) {
    if (fp->plain_fp) fclose(fp->plain_fp);
    fp->plain_fp = nullptr;
  } else {
    seekgz_close(&fp->gz_fp);
  }
}

#include "foundation/annotation.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "foundation/zandrel.h"

#include "foundation/seek-zlib.h"

namespace {

// Longest line kept, line feed included; the rest of a longer line is dropped.
constexpr size_t ANNOTATION_LINE_MAX = 3000;
// Identifier and name buffers: 255 and 99 characters plus the terminator.
constexpr size_t GENE_ID_BUFFER = 256;
constexpr size_t SAF_CHRO_BUFFER = 100;
constexpr size_t ATTRIBUTE_VALUE_BUFFER = 256;
constexpr int ATTRIBUTE_NAME_MAX = 190;
constexpr size_t COORDINATE_MAX_CHARS = 10;
constexpr unsigned long long COORDINATE_MAX = 2147483647ULL;
// Pieces asked of the line reader; larger than a kept line, so the cut of a
// long line always happens here.
constexpr int READ_PIECE = 4096;

// Hands out the lines of a plain or gzip file.  Plain text is cut into
// lines here at every line feed, so bytes handed back together by the
// format probe can never join two lines into one.
class annotation_line_reader {
 public:
  annotation_line_reader() : piece_(READ_PIECE + 1, 0) {}
  ~annotation_line_reader() { close(); }
  annotation_line_reader(const annotation_line_reader&) = delete;
  annotation_line_reader& operator=(const annotation_line_reader&) = delete;

  // 1 opened, 0 cannot be opened, -1 opened but its gzip data is damaged.
  int open(const char* file_name) {
    fp_ = std::make_unique<autozip_fp>();
    int opened = autozip_open(file_name, fp_.get());
    if (opened < 0) {
      fp_.reset();  // nothing is left open after a failed open
      return opened == -2 ? -1 : 0;
    }
    pieces_are_lines_ = !fp_->is_plain;
    return 1;
  }

  // A read error, or compressed data damaged or cut short (the reader has
  // said which).
  bool failed() const { return failed_; }

  void close() {
    if (fp_) autozip_close(fp_.get());
    fp_.reset();
  }

  // The next line, at most ANNOTATION_LINE_MAX bytes; false at the end, or
  // when the file cannot be read on (failed() then tells).
  bool next(std::string& line) {
    line.clear();
    if (pieces_are_lines_) {
      // The gzip reader already drops what does not fit in one piece.
      int got = read_piece();
      if (got < 0) failed_ = true;
      if (got <= 0) return false;
      append_capped(line, piece_.data(), static_cast<size_t>(got));
      return true;
    }
    for (;;) {
      const char* start = piece_.data() + pending_at_;
      const size_t pending = pending_end_ - pending_at_;
      const void* lf = memchr(start, '\n', pending);
      if (lf) {
        const size_t used = static_cast<const char*>(lf) - start + 1;
        append_capped(line, start, used);
        pending_at_ += used;
        return true;
      }
      append_capped(line, start, pending);
      pending_at_ = pending_end_ = 0;
      if (at_end_) return !line.empty();
      int got = read_piece();
      if (got < 0) {
        failed_ = true;
        return false;
      }
      if (got == 0)
        at_end_ = true;
      else
        pending_end_ = static_cast<size_t>(got);
    }
  }

 private:
  static void append_capped(std::string& line, const char* bytes, size_t count) {
    const size_t room = ANNOTATION_LINE_MAX - line.size();
    line.append(bytes, count < room ? count : room);
  }

  // A plain file comes in pieces of at most READ_PIECE - 1 bytes, a gzip
  // file in lines of at most READ_PIECE bytes.
  int read_piece() { return autozip_gets(fp_.get(), piece_.data(), READ_PIECE); }

  std::unique_ptr<autozip_fp> fp_;
  bool pieces_are_lines_ = false;
  std::string piece_;
  size_t pending_at_ = 0;
  size_t pending_end_ = 0;
  bool at_end_ = false;
  bool failed_ = false;
};

// The next field as a tokeniser on '\t' gives it: a run of tabs is one
// separator and leading tabs are skipped.  Null when no field is left.
char* next_field(char*& cursor) {
  while (*cursor == '\t') cursor++;
  if (!*cursor) return nullptr;
  char* field = cursor;
  while (*cursor && *cursor != '\t') cursor++;
  if (*cursor) *cursor++ = 0;
  return field;
}

// Everything after the next run of tabs, to the end of the line.
char* rest_of_line(char*& cursor) {
  while (*cursor == '\t') cursor++;
  return *cursor ? cursor : nullptr;
}

void copy_cut(char* destination, size_t size, const char* source) {
  size_t length = strnlen(source, size - 1);
  memcpy(destination, source, length);
  destination[length] = 0;
}

enum coordinate_status { COORDINATE_OK, COORDINATE_NOT_DIGIT, COORDINATE_TOO_LARGE };

coordinate_status parse_coordinate(const char* text, unsigned int* value) {
  if (text[0] < '0' || text[0] > '9') return COORDINATE_NOT_DIGIT;
  size_t length = strlen(text);
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) length--;
  if (length > COORDINATE_MAX_CHARS) return COORDINATE_TOO_LARGE;
  unsigned long long number = 0;
  for (size_t i = 0; i < length && text[i] >= '0' && text[i] <= '9'; i++) number = number * 10 + (text[i] - '0');
  if (number > COORDINATE_MAX) return COORDINATE_TOO_LARGE;
  *value = static_cast<unsigned int>(number);
  return COORDINATE_OK;
}

void report_missing_attribute(bool is_gene, const char* attribute_name, const char* attributes) {
  std::string example(attributes ? attributes : "");
  if (!example.empty() && example.back() == '\n') example.pop_back();
  if (is_gene)
    Rprintf(
        "\nERROR: failed to find the gene identifier attribute in the 9th column of the provided GTF file.\nThe "
        "specified gene identifier attribute is '%s'.\nAn example of attributes included in your GTF annotation is "
        "'%s'.\nThe program has to terminate.\n\n",
        attribute_name, example.c_str());
  else
    Rprintf(
        "\nERROR: failed to find the transcript identifier attribute in the 9th column of the provided GTF "
        "file.\nThe specified transcript identifier attribute is '%s'.\nAn example of attributes included in your "
        "GTF annotation is '%s'.\nThe program has to terminate\n\n",
        attribute_name, example.c_str());
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

int load_features(const char* file_name, int file_type, const char* gene_id_column,
                  const char* transcript_id_column, const char* feature_type, void* context,
                  annotation_feature_callback_t do_add_feature) {
  annotation_line_reader reader;
  const int opened = reader.open(file_name);
  if (opened <= 0) {
    if (opened == 0)
      Rprintf("Error: unable to open the annotation file : %s\n", file_name);
    else
      Rprintf("Error: unable to read the annotation file : %s\n", file_name);
    return -1;
  }
  const bool is_gtf = file_type == ANNOTATION_FORMAT_GTF;
  const char* format_error = is_gtf
                                 ? "\nError: Line %d contains a format error. The expected annotation format is GTF/GFF.\n"
                                 : "\nError: Line %d contains a format error. The expected annotation format is SAF.\n";
  std::string line;
  int line_number = 0;
  int loaded = 0;
  long long missing_gene_ids = 0;
  long long missing_transcript_ids = 0;
  char gene_id[GENE_ID_BUFFER];
  char transcript_id[ATTRIBUTE_VALUE_BUFFER];
  char saf_chro[SAF_CHRO_BUFFER];

  while (reader.next(line)) {
    line_number++;
    if (is_comment_line(line.c_str(), file_type, line_number)) continue;
    if (file_type != ANNOTATION_FORMAT_SAF && !is_gtf) continue;
    char* cursor = line.data();
    const char* chro_name = nullptr;
    const char* start_text = nullptr;
    const char* end_text = nullptr;
    const char* strand_text = nullptr;
    const char* attributes = nullptr;
    if (is_gtf) {
      chro_name = next_field(cursor);
      next_field(cursor);
      const char* type = next_field(cursor);
      if (!type || !feature_type || strcmp(type, feature_type) != 0) continue;
      start_text = next_field(cursor);
      end_text = next_field(cursor);
      const char* score = start_text && end_text ? next_field(cursor) : nullptr;
      strand_text = score ? next_field(cursor) : nullptr;
      const char* frame = strand_text ? next_field(cursor) : nullptr;
      attributes = frame ? rest_of_line(cursor) : nullptr;
      if (!attributes) {
        Rprintf("\nWarning: the format on the %d-th line is wrong.\n", line_number);
        continue;
      }
    } else {
      const char* gene_text = next_field(cursor);
      const char* chro_text = next_field(cursor);
      start_text = next_field(cursor);
      end_text = next_field(cursor);
      strand_text = next_field(cursor);
      if (!start_text || !end_text) {
        Rprintf("\nWarning: the format on the %d-th line is wrong.\n", line_number);
        continue;
      }
      copy_cut(gene_id, sizeof(gene_id), gene_text);
      copy_cut(saf_chro, sizeof(saf_chro), chro_text);
      chro_name = saf_chro;
    }

    unsigned int start = 0, end = 0;
    coordinate_status start_status = parse_coordinate(start_text, &start);
    coordinate_status end_status = start_status == COORDINATE_NOT_DIGIT ? start_status : parse_coordinate(end_text, &end);
    if (start_status == COORDINATE_NOT_DIGIT || end_status == COORDINATE_NOT_DIGIT) {
      Rprintf(format_error, line_number);
      return -2;
    }
    if (start_status != COORDINATE_OK || end_status != COORDINATE_OK) {
      Rprintf("\nError: Line %d contains a coordinate greater than 2^31!\n", line_number);
      return -2;
    }
    const int is_negative_strand = strand_text && strand_text[0] == '-';

    const char* transcript = nullptr;
    if (is_gtf) {
      if (start == 0 || end == 0 || start > end)
        Rprintf("\nWarning: the feature on the %d-th line has zero coordinate or zero lengths\n\n", line_number);
      const bool has_attributes = strlen(attributes) >= 3;
      bool gene_found = has_attributes &&
                        GTF_extra_column_value(attributes, gene_id_column, gene_id, sizeof(gene_id)) > 0;
      bool transcript_found = false;
      if (transcript_id_column)
        transcript_found = has_attributes && GTF_extra_column_value(attributes, transcript_id_column, transcript_id,
                                                                    sizeof(transcript_id)) > 0;
      if (!gene_found) {
        if (missing_gene_ids++ == 0) report_missing_attribute(true, gene_id_column, attributes);
        if (transcript_id_column && !transcript_found && missing_transcript_ids++ == 0)
          report_missing_attribute(false, transcript_id_column, attributes);
        continue;
      }
      if (transcript_id_column) {
        if (transcript_found)
          transcript = transcript_id;
        else if (missing_transcript_ids++ == 0)
          report_missing_attribute(false, transcript_id_column, attributes);
      }
    }
    do_add_feature(gene_id, transcript, chro_name, start, end, is_negative_strand, context);
    loaded++;
  }
  if (reader.failed()) {
    Rprintf("Error: unable to read the annotation file : %s\n", file_name);
    return -1;
  }

  if (missing_gene_ids || missing_transcript_ids) return -2;
  if (loaded == 0) {
    Rprintf(
        "\nERROR: No feature was loaded from the annotation file. Please check if the annotation format was "
        "correctly specified, and also if the feature type was correctly specified if the annotation is in the GTF "
        "format.\n\n");
    return -2;
  }
  return loaded;
}

}  // namespace

int load_features_annotation(const char* file_name, int file_type, const char* gene_id_column,
                             const char* transcript_id_column, const char* feature_type, void* context,
                             annotation_feature_callback_t do_add_feature) {
  try {
    return load_features(file_name, file_type, gene_id_column, transcript_id_column, feature_type, context,
                         do_add_feature);
  } catch (const std::bad_alloc&) {
    Rprintf("%s", ZANDREL_OUT_OF_MEMORY_TEXT);
    return -2;
  }
}

int is_comment_line(const char* line, int file_type, unsigned int line_number) {
  if (line[0] == '#') return 1;
  if (file_type == ANNOTATION_FORMAT_SAF && is_ascii_letter(line[0])) {
    static const char header[] = "geneid\tchr\tstart";
    size_t i = 0;
    for (; i < sizeof(header) - 1 && line[i]; i++) {
      char c = line[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != header[i]) break;
    }
    if (i == sizeof(header) - 1) return 1;
  }
  int tabs = 0;
  for (const char* p = line; *p; p++)
    if (*p == '\t') tabs++;
  return tabs < (file_type == ANNOTATION_FORMAT_GTF ? 8 : 4);
}

int GTF_extra_column_istoken_chr(char c) { return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '_'; }

int GTF_extra_column_value(const char* extra_attrs, const char* target_name, char* target_value, int value_size) {
  if (value_size < 1) return -1;
  if (!extra_attrs || !target_name) {
    target_value[0] = 0;
    return -1;
  }
  enum { BETWEEN, NAME, BEFORE_VALUE, UNQUOTED, QUOTED_START, QUOTED, AFTER_QUOTE } state = BETWEEN;
  char name[ATTRIBUTE_NAME_MAX + 1];
  int name_length = 0;
  bool storing = false;
  bool found = false;
  int value_length = 0;
  bool failed = false;

  auto begin_value = [&] {
    name[name_length] = 0;
    storing = strcmp(name, target_name) == 0;
    if (storing) {
      // The last occurrence of a repeated name wins.
      found = true;
      value_length = 0;
    }
  };
  auto store = [&](char c) {
    if (storing && value_length < value_size - 1) target_value[value_length++] = c;
  };

  for (const char* p = extra_attrs; !failed; p++) {
    const char c = *p;
    const bool at_end = c == 0 || c == '\n' || c == '\r';
    if (at_end) {
      failed = !(state == BETWEEN || state == UNQUOTED || state == AFTER_QUOTE);
      break;
    }
    switch (state) {
      case BETWEEN:
        if (c == ' ') break;
        if (!GTF_extra_column_istoken_chr(c)) {
          failed = true;
          break;
        }
        name_length = 0;
        name[name_length++] = c;
        state = NAME;
        break;
      case NAME:
        if (GTF_extra_column_istoken_chr(c)) {
          if (name_length >= ATTRIBUTE_NAME_MAX)
            failed = true;
          else
            name[name_length++] = c;
        } else if (c == ' ' || c == '=') {
          begin_value();
          state = BEFORE_VALUE;
        } else if (c == '"') {
          begin_value();
          state = QUOTED_START;
        } else {
          failed = true;
        }
        break;
      case BEFORE_VALUE:
        if (c == ' ' || c == '=') break;
        if (c == '"') {
          state = QUOTED_START;
        } else if (c == ';') {
          state = BETWEEN;  // an empty value
        } else if (static_cast<unsigned char>(c) > ' ' && c != 0x7f) {
          store(c);
          state = UNQUOTED;
        } else {
          failed = true;
        }
        break;
      case UNQUOTED:
        if (c == ';')
          state = BETWEEN;
        else
          store(c);
        break;
      case QUOTED_START:
        if (c == ' ') break;
        if (c == '"') {
          state = AFTER_QUOTE;
          break;
        }
        store(c);
        state = QUOTED;
        break;
      case QUOTED:
        if (c == '"')
          state = AFTER_QUOTE;
        else
          store(c);
        break;
      case AFTER_QUOTE:
        if (c == ';')
          state = BETWEEN;
        else if (c != ' ')
          failed = true;
        break;
    }
  }

  if (!failed && found)
    while (value_length > 0 && target_value[value_length - 1] == ' ') value_length--;
  if (failed || !found || value_length == 0) {
    target_value[0] = 0;
    return -1;
  }
  target_value[value_length] = 0;
  return value_length;
}

/*
 * Rewrites the input FASTA files as one file of upper-case A, C, G and T, and logs what it changed
 * or found odd. check_and_convert_FastA runs one normaliser over the files in order; run_file cuts
 * a file into pieces, strips line ends and sends each piece to on_header or on_sequence. A header
 * and its bases are held in memory until 16 bases have come, then go out together, so a shorter
 * sequence leaves nothing in the output. A refused name ends the reading of its own file but not
 * of the later ones, and fails the run at the end.
 */
#include "index/index-builder-normaliser.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>

#include "foundation/HelperFunctions.h"
#include "foundation/zandrel.h"
#include "foundation/zanlog.h"

int ERROR_FOUND_IN_FASTA = 0;

namespace {

// Stored chromosome names keep at most this many characters.
constexpr size_t STORED_NAME_LENGTH = 99;
// A sequence needs one zandrel to be worth indexing.
constexpr long long MIN_KEPT_BASES = 16;

struct file_closer {
  void operator()(FILE* f) const {
    if (f) fclose(f);
  }
};
using file_ptr = std::unique_ptr<FILE, file_closer>;

// Where a line piece started, for pointing back at it in a note.
struct piece_place {
  long long offset = 0;
  int line_no = 0;
};

// The piece places of the noted line and the (up to) two lines before it.
struct note_context {
  std::array<piece_place, 3> places;  // places[2] is the noted line
  int count = 0;                      // how many of places are valid, from the back
};

// Takes off a whole run of trailing CR and LF characters, so "ACGT\r\r" becomes "ACGT". had_cr may
// be null when the caller has no use for the answer.
void strip_line_end(std::string& piece, bool* had_cr) {
  bool cr = false;
  while (!piece.empty() && (piece.back() == '\n' || piece.back() == '\r')) {
    if (piece.back() == '\r') cr = true;
    piece.pop_back();
  }
  if (had_cr) *had_cr = cr;
}

void write_rule(FILE* log, char c) {
  for (int i = 0; i < 81; i++) fputc(c, log);
  fputc('\n', log);
}

// The note layout: the message, the line and two before it, a caret under
// the column, and the two lines that follow.
void check_and_convert_warn(FILE* log, const std::string& input_name, const note_context& context, int column,
                            const char* message) {
  // Counts notes of all kinds, harmless ones included; the closing message to the user is chosen
  // by this total.
  ERROR_FOUND_IN_FASTA++;
  fputc('\n', log);
  write_rule(log, '=');
  fprintf(log, "Input file '%s':\n", input_name.c_str());
  fprintf(log, "%s\n", message);
  write_rule(log, '.');

  // places is filled from the back: with count 1 the first valid entry is places[2], with count 3
  // it is places[0].
  const piece_place& first = context.places[3 - context.count];
  // A second handle on the same file keeps the read position of run_file untouched. Rereading
  // starts where a piece began and uses the same splitter, so the printed lines and their numbers
  // match those of the first pass. If the file cannot be reopened, the message and the caret are
  // still written.
  file_ptr reread(f_zanr_open(input_name.c_str(), "rb"));
  std::string piece;
  long long consumed = 0;
  bool reread_ok = reread && fseeko(reread.get(), first.offset, SEEK_SET) == 0;
  int line_no = first.line_no;
  for (int k = 0; k < context.count && reread_ok; k++, line_no++) {
    if (!read_fasta_piece(reread.get(), piece, consumed)) {
      reread_ok = false;
      break;
    }
    while (!piece.empty() && isspace(static_cast<unsigned char>(piece.back()))) piece.pop_back();
    fprintf(log, " % 9d %s%s\n", line_no, piece.c_str(), piece.size() <= 15 ? "              " : "");
  }
  // The line prefix is one space, nine columns of number and one space, 11 characters in all, so
  // column 0 puts the caret under the first character of the line.
  for (int i = 0; i < column + 11; i++) fputc(' ', log);
  fputs("^\n", log);
  for (int k = 0; k < 2 && reread_ok; k++, line_no++) {
    if (!read_fasta_piece(reread.get(), piece, consumed)) break;
    strip_line_end(piece, nullptr);
    fprintf(log, " % 9d %s\n", line_no, piece.c_str());
  }
  write_rule(log, '=');
  fputc('\n', log);
}

// The name used to find repeated chromosomes: up to a space, tab or '|',
// cut like the stored name so that two names stored alike are caught.
std::string duplicate_test_name(const std::string& header) {
  // The search starts at 1 to step over '>', which also makes end - 1 the name length. ">chr1|alt
  // x" gives "chr1" here but "chr1|alt" in stored_name, so ">chr1|b" counts as a repeat of it.
  size_t end = header.find_first_of(" \t|", 1);
  if (end == std::string::npos) end = header.size();
  return header.substr(1, std::min(end - 1, STORED_NAME_LENGTH));
}

std::string stored_name(const std::string& header) {
  size_t end = header.find_first_of(" \t", 1);
  if (end == std::string::npos) end = header.size();
  return header.substr(1, std::min(end - 1, STORED_NAME_LENGTH));
}

const char* const WRITE_ERROR_TEXT =
    "ERROR: unable to write into the temporary file. Please check the free space of the output directory.\n";
const char* const NO_SEQUENCE_TEXT =
    "ERROR: No index was built because there were no zandrels extracted. A chromosome needs at least 16 bases to "
    "be indexed.";

class normaliser {
 public:
  normaliser(FILE* out, FILE* log) : out_(out), log_(log) {}

  // -1 when the input cannot be opened, 1 on a write failure, else 0.
  int run_file(const std::string& name);
  bool any_written() const { return any_written_; }
  bool name_refused() const { return name_refused_; }

 private:
  // The stream is buffered, so a full disk may go unseen here and come out only when the file is
  // closed.
  bool emit(const std::string& line) {
    if (fputs(line.c_str(), out_) < 0 || fputc('\n', out_) == EOF) return false;
    return true;
  }
  void note(const note_context& context, int column, const char* message) {
    check_and_convert_warn(log_, file_name_, context, column, message);
  }
  int on_header(const std::string& piece, const note_context& here);
  int on_sequence(std::string& piece, const note_context& here);

  FILE* out_;
  FILE* log_;
  // Kept across files, so a name used in one file is refused in a later one too.
  std::unordered_set<std::string> seen_names_;
  bool any_written_ = false;
  bool name_refused_ = false;
  bool cr_noted_ = false;

  // State of the file being read.
  std::string file_name_;
  bool have_header_ = false;
  bool sequence_written_ = false;
  // Ends the loop of run_file without an error status, which lets the later files be checked
  // before the run fails.
  bool skip_rest_ = false;
  std::string pending_header_;
  note_context pending_place_;
  // Converted lines waiting for their sequence to reach MIN_KEPT_BASES; empty once the sequence is
  // being written straight through.
  std::vector<std::string> held_lines_;
  long long held_bases_ = 0;
};

int normaliser::on_header(const std::string& piece, const note_context& here) {
  // The previous header is still pending, so its sequence ended too short. The note uses the place
  // saved with that header, not the current line, and has to come before the state is cleared.
  if (have_header_ && !sequence_written_)
    note(pending_place_, 0,
         "This sequence has less than 16 bases. It is ignored in the index because no zandrels can be extracted.");
  have_header_ = false;
  held_lines_.clear();
  held_bases_ = 0;
  sequence_written_ = false;

  if (stored_name(piece).empty()) {
    Rprintf("ERROR: a sequence without a name is observed in the FASTA file '%s' (line %d).\nThe index was NOT built.\n",
            file_name_.c_str(), here.places[2].line_no);
    name_refused_ = true;
    skip_rest_ = true;
    return 0;
  }
  std::string name = duplicate_test_name(piece);
  // insert both tests and records the name; second is false when it was already there.
  if (!seen_names_.insert(name).second) {
    Rprintf("ERROR: repeated chromosome name '%s' is observed in the FASTA file(s).\nThe index was NOT built.\n",
            name.c_str());
    name_refused_ = true;
    skip_rest_ = true;
    return 0;
  }
  have_header_ = true;
  pending_header_ = piece;
  pending_place_ = here;
  return 0;
}

// Returns 1 when writing fails, else 0. Bases are converted in place, one character for one, so
// columns still match the input: "acNX" becomes "ACAA", with a note for the X at column 3 and none
// for the N. Replaced characters count towards the 16 bases like real ones.
int normaliser::on_sequence(std::string& piece, const note_context& here) {
  for (size_t i = 0; i < piece.size(); i++) {
    char c = piece[i];
    switch (c) {
      case 'A': case 'C': case 'G': case 'T': break;
      case 'a': case 'c': case 'g': case 't': piece[i] = static_cast<char>(c - 'a' + 'A'); break;
      case 'n': case 'N': case '-': case '.': piece[i] = 'A'; break;
      default:
        piece[i] = 'A';
        note(here, static_cast<int>(i), "The pointed base was converted to an 'A'.");
    }
  }
  if (!have_header_) return 0;  // lines before the first header have nowhere to go
  if (sequence_written_) return emit(piece) ? 0 : 1;
  // With lines of 10 bases, the first is held at 10; the second brings 20, so the header and both
  // lines are written and later lines skip the holding.
  held_bases_ += static_cast<long long>(piece.size());
  held_lines_.push_back(piece);
  if (held_bases_ < MIN_KEPT_BASES) return 0;
  if (!emit(pending_header_)) return 1;
  for (const std::string& line : held_lines_)
    if (!emit(line)) return 1;
  held_lines_.clear();
  sequence_written_ = true;
  any_written_ = true;
  return 0;
}

int normaliser::run_file(const std::string& name) {
  file_ptr in(f_zanr_open(name.c_str(), "rb"));
  if (!in) {
    Rprintf("ERROR: Input file '%s' is not found or is not accessible. No index was built.\n", name.c_str());
    return -1;
  }
  // Only the state of a single file is reset. The seen names, the refusal and the CR flag carry
  // over to the next file.
  file_name_ = name;
  have_header_ = false;
  sequence_written_ = false;
  skip_rest_ = false;
  held_lines_.clear();
  held_bases_ = 0;

  note_context here;
  std::string piece;
  long long offset = 0, consumed = 0;
  int line_no = 0;
  while (!skip_rest_ && read_fasta_piece(in.get(), piece, consumed)) {
    // Numbers count pieces, so a 1300-base line takes up two of them.
    line_no++;
    here.places[0] = here.places[1];
    here.places[1] = here.places[2];
    // offset still points at the start of this piece here; it moves past the piece below, by
    // consumed rather than piece.size(), which leaves out the line feed and any dropped header
    // text.
    here.places[2] = {offset, line_no};
    here.count = std::min(line_no, 3);
    offset += consumed;
    const bool first_line = line_no == 1;

    bool had_cr = false;
    strip_line_end(piece, &had_cr);
    // Noted once for the whole run, since a file with such line ends would otherwise fill the log.
    if (had_cr && !cr_noted_) {
      cr_noted_ = true;
      note(here, static_cast<int>(piece.size()),
           "This line ends with '\\r\\n'. It is not a problem for building the index but we suggest to use "
           "Unix-styled line breaks.");
    }
    int status = 0;
    if (piece.empty()) {
      note(here, 0, "This line is empty. This is not allowed in the FASTA file.");
    } else if (piece[0] == '>') {
      status = on_header(piece, here);
    } else if (first_line) {
      // The odd first line is dropped without conversion. Sequence lines after it are still
      // converted and noted, but dropped too until a header comes.
      note(here, 0, "This file is not started with a header line. It seems not to be a FASTA file.");
    } else {
      status = on_sequence(piece, here);
    }
    if (status) return status;
  }
  return 0;
}

}  // namespace

bool read_fasta_piece(FILE* stream, std::string& piece, long long& consumed) {
  piece.clear();
  consumed = 0;
  int c = EOF;
  while (piece.size() < NORMALISER_PIECE_LENGTH) {
    c = getc_unlocked(stream);
    // A last line without a line feed is still returned; false needs an end of stream with no byte
    // taken.
    if (c == EOF) return consumed > 0;
    consumed++;
    if (c == '\n') return true;
    piece.push_back(static_cast<char>(c));
  }
  // The piece is full, so one more character decides. If it is the line feed, it is taken now; a
  // line of exactly 1208 characters would otherwise be followed by an empty piece and a false
  // note.
  c = getc_unlocked(stream);
  if (c == EOF) return true;
  if (c == '\n') {
    consumed++;
    return true;
  }
  if (piece[0] != '>') {
    // The character goes back to begin the next piece: a line of 1300 bases comes out as 1208 and
    // then 92.
    ungetc(c, stream);
    return true;
  }
  // A header is one line whatever its length: the excess is dropped.
  consumed++;
  while ((c = getc_unlocked(stream)) != EOF) {
    consumed++;
    if (c == '\n') break;
  }
  return true;
}

int check_and_convert_FastA(const std::vector<std::string>& inputs, int temp_fd, FILE* log, const char* log_name) {
  file_ptr out(fdopen(temp_fd, "wb"));
  if (!out) {
    // fdopen did not take over the descriptor, so it is closed by hand; from here on the stream
    // owns it.
    close(temp_fd);
    Rprintf(
        "ERROR: the output directory is not writable, but the index builder needs to create temporary files in the "
        "current directory. Please change the working directory and rerun the index builder.\n");
    return -1;
  }
  print_in_box(80, 0, 0, "Check the integrity of provided reference sequences ...");
  normaliser worker(out.get(), log);
  for (const std::string& name : inputs) {
    int status = worker.run_file(name);
    if (status == 1) {
      Rprintf("%s", WRITE_ERROR_TEXT);
      if (!worker.any_written()) zanlog_printf(STAGE_GENERAL, ZANLOG_ERROR, "%s", NO_SEQUENCE_TEXT);
      return 1;
    }
    if (status) return status;
  }
  // Ownership is released first so that the file is not closed twice. Closing by hand gives access
  // to the result, which is where a failed write of buffered data shows.
  FILE* raw = out.release();
  if (fclose(raw) != 0) {
    Rprintf("%s", WRITE_ERROR_TEXT);
    return 1;
  }
  if (fflush(log) != 0 || ferror(log)) {
    Rprintf("ERROR: unable to write into the log file '%s'. Please check the free space of the output directory.\n",
            log_name);
    return 1;
  }
  if (!worker.any_written()) {
    zanlog_printf(STAGE_GENERAL, ZANLOG_ERROR, "%s", NO_SEQUENCE_TEXT);
    return 1;
  }
  // Tested after the write checks, as a refusal is held back until the inputs have been gone
  // through. Sequences may already be in the temporary file by then.
  if (worker.name_refused()) return 1;
  if (ERROR_FOUND_IN_FASTA > 0) {
    print_in_box(80, 0, 0, "There were %d notes for reference sequences.", ERROR_FOUND_IN_FASTA);
    // The two colour sequences take 5 and 4 bytes but no screen columns, hence a width of 89 for a
    // box of 80.
    print_in_box(89, 0, 0, "The notes can be found in the log file, %c[36m'%s'%c[0m.", 27, log_name, 27);
  } else {
    print_in_box(80, 0, 0, "No format issues were found");
  }
  return 0;
}

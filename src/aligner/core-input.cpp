// Read input of the aligners: opening the inputs of a run, turning SAM/BAM
// input into SAM text with adjacent mates, and handing reads or pairs to the
// workers in input order.
#include "aligner/core-input.h"

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "files/name-sorter.h"
#include "files/sambam-file.h"
#include "foundation/zandrel.h"
#include "foundation/zanlog.h"

namespace {

// The scan reads lines as the SAM read source does; copies keep whole
// lines, whose length the name sorter's records can still hold.
constexpr int SCAN_LINE_ROOM = 3000;
constexpr int COPY_LINE_ROOM = 60000;

constexpr const char* TEMP_SAM_WRITE_ERROR =
    "ERROR: unable to write into the temporary SAM file. Please check the disk space in the output directory.\n";
constexpr const char* TEMP_DIR_WRITE_ERROR =
    "Failed to write to the directory. You may not have permission to write to this directory or the disk is "
    "full.\n";

struct sambam_closer {
  void operator()(SamBam_FILE* fp) const { SamBam_fclose(fp); }
};
using sambam_ptr = std::unique_ptr<SamBam_FILE, sambam_closer>;

enum class scan_result { usable, unsorted, failed };

// What makes an alignment line of a SAM input unreadable beyond its field
// count (which the reader checks): an empty line, or a FLAG that is not a
// number, would pass for a single-end record.  Null when the line is sound.
const char* sam_record_fault(const char* line) {
  if (line[0] == '\n' || (line[0] == '\r' && line[1] == '\n')) return "is empty";
  const char* flag = std::strchr(line, '\t');
  if (!flag) return "has fewer than 11 fields";
  flag++;
  const char* end = flag;
  while (std::isdigit(static_cast<unsigned char>(*end))) end++;
  if (end == flag || *end != '\t') return "has a FLAG that is not a number";
  return nullptr;
}

// False after the message naming the line when the line is unreadable.
bool sam_record_is_sound(SamBam_FILE* fp, const char* fname, const char* line) {
  if (fp->file_type != SAMBAM_FILE_SAM) return true;
  const char* fault = sam_record_fault(line);
  if (!fault) return true;
  console_printf("ERROR: the SAM line %llu in '%s' %s.\n", fp->sam_lines_read, fname, fault);
  return false;
}

// The reader has printed what broke a SAM input; a BAM input gets its own
// line.
void report_broken_input(int is_bam) {
  if (is_bam) console_printf("ERROR: the BAM format is broken.\n");
}

// Steps through the alignment lines until the input shows whether it is
// paired and whether its mates stand on adjacent lines.
scan_result scan_sam_input(global_context_t* global_context, const char* fname, int is_bam) {
  sambam_ptr fp(SamBam_fopen(fname, is_bam ? SAMBAM_FILE_BAM : SAMBAM_FILE_SAM));
  if (!fp) {
    console_printf("ERROR: Unable to open file '%s'. The file is not in the specified format.\n", fname);
    return scan_result::failed;
  }
  auto line = std::make_unique<char[]>(SCAN_LINE_ROOM);
  char remembered_name[256] = {};
  long long alignment_lines = 0;
  scan_result result = scan_result::usable;
  bool decided = false;
  while (!decided && SamBam_fgets(fp.get(), line.get(), SCAN_LINE_ROOM, 0)) {
    if (line[0] == '@') continue;
    if (!sam_record_is_sound(fp.get(), fname, line.get())) return scan_result::failed;
    short flag = 0;
    int broken = is_SAM_unsorted(line.get(), remembered_name, &flag, alignment_lines);
    alignment_lines++;
    if (broken) {
      if (flag & 1) global_context->input_reads.is_paired_end_reads = 1;
      result = scan_result::unsorted;
      decided = true;
    } else if (flag & 1) {
      global_context->input_reads.is_paired_end_reads = 1;
    } else {
      global_context->input_reads.is_paired_end_reads = 0;
      decided = true;
    }
  }
  if (!decided && fp->is_bam_broken) {
    report_broken_input(is_bam);
    return scan_result::failed;
  }
  if (alignment_lines == 0) {
    console_printf(
        "ERROR: unable to find any reads from file '%s'. The file is not in the specified format or is empty.\n",
        fname);
    return scan_result::failed;
  }
  return result;
}

// The temporary SAM's name, or false after a message when it cannot be made.
bool temporary_sam_name(global_context_t* global_context, char* out, size_t room) {
  const char* prefix = global_context->config.temp_file_prefix;
  int written = std::snprintf(out, room, "%s.sam", prefix);
  if (prefix[0] == 0 || written < 0 || static_cast<size_t>(written) >= room) {
    console_printf("ERROR: the name of the temporary SAM file is too long or not set.\n");
    return false;
  }
  return true;
}

// Copies every line of the input (header lines included) into the
// temporary SAM; 0, or 1 after a message.
int copy_into_temporary_sam(const char* fname, int is_bam, const char* temp_name, bool* temp_created) {
  sambam_ptr in(SamBam_fopen(fname, is_bam ? SAMBAM_FILE_BAM : SAMBAM_FILE_SAM));
  if (!in) {
    console_printf("Unable to open %s.\n", fname);
    return 1;
  }
  FILE* out = f_zanr_open_new(temp_name, "wb");
  if (!out) {
    console_printf("%s", TEMP_DIR_WRITE_ERROR);
    return 1;
  }
  *temp_created = true;
  auto line = std::make_unique<char[]>(COPY_LINE_ROOM);
  bool write_failed = false;
  while (!write_failed && SamBam_fgets(in.get(), line.get(), COPY_LINE_ROOM, 1)) {
    size_t len = std::strlen(line.get());
    if (std::fwrite(line.get(), 1, len, out) != len) write_failed = true;
  }
  if (std::fclose(out) != 0) write_failed = true;
  if (write_failed) {
    console_printf("%s", TEMP_SAM_WRITE_ERROR);
    return 1;
  }
  if (in->is_bam_broken) {
    report_broken_input(is_bam);
    return 1;
  }
  return 0;
}

// Sorts a paired input by read name into the temporary SAM; 0, or 1 after a
// message.
int sort_into_temporary_sam(const char* fname, int is_bam, const char* temp_name, bool* temp_created) {
  sambam_ptr in(SamBam_fopen(fname, is_bam ? SAMBAM_FILE_BAM : SAMBAM_FILE_SAM));
  if (!in) {
    console_printf("Unable to open %s.\n", fname);
    return 1;
  }
  SAM_sort_writer writer;
  if (sort_SAM_create(&writer, temp_name, nullptr)) {
    console_printf("%s", TEMP_DIR_WRITE_ERROR);
    return 1;
  }
  *temp_created = true;
  auto line = std::make_unique<char[]>(COPY_LINE_ROOM);
  int add_result = 0;
  while (add_result == 0 && SamBam_fgets(in.get(), line.get(), COPY_LINE_ROOM, 1)) {
    if (line[0] != '@' && !sam_record_is_sound(in.get(), fname, line.get())) {
      add_result = -4;
      break;
    }
    add_result = sort_SAM_add_line(&writer, line.get(), static_cast<int>(std::strlen(line.get())));
  }
  if (add_result == 0 && in->is_bam_broken) add_result = -3;
  if (add_result != 0) {
    sort_SAM_abandon(&writer);
    if (add_result == -1)
      print_in_box(80, 0, 0, "ERROR: read name is too long; check input format.");
    else if (add_result == -2)
      console_printf("%s", TEMP_SAM_WRITE_ERROR);
    else if (add_result == -3)
      report_broken_input(is_bam);
    return 1;
  }
  if (sort_SAM_finalise(&writer)) {
    console_printf(
        "ERROR: unable to create the temporary file. Please check the disk space in the output directory.\n");
    return 1;
  }
  if (writer.unpaired_reads)
    print_in_box(80, 0, 0, "%llu single-end mapped reads in reordering.", writer.unpaired_reads);
  return 0;
}

void remove_colour_primer(char* read_text, int* read_len) {
  if (*read_len <= 0 || !std::isalpha(static_cast<unsigned char>(read_text[0]))) return;
  int removed = *read_len < 2 ? *read_len : 2;
  std::memmove(read_text, read_text + removed, static_cast<size_t>(*read_len - removed) + 1);
  // The length keeps counting the primer; it is taken off once below.
}

}  // namespace

int convert_BAM_to_SAM(global_context_t* global_context, char* fname, int is_bam) {
  const bool checked = std::getenv(CORE_DO_NOT_CHECK_INPUT_ENV) == nullptr;
  scan_result scan = scan_result::usable;
  if (!checked) {
    global_context->input_reads.is_paired_end_reads = 1;
    console_printf("\nWARNING: The SAM input file was assumed to be sorted by name.\nENV: " CORE_DO_NOT_CHECK_INPUT_ENV
                   "\n");
    // SAM text is used as it is; BAM still has to become SAM text.
    if (!is_bam) return 0;
  } else {
    scan = scan_sam_input(global_context, fname, is_bam);
    if (scan == scan_result::failed) return 1;
    print_in_box(80, 0, 0, "The input %s file contains %s-end reads.", is_bam ? "BAM" : "SAM",
                 global_context->input_reads.is_paired_end_reads ? "paired" : "single");
  }

  const bool paired = global_context->input_reads.is_paired_end_reads != 0;
  if (scan == scan_result::unsorted) print_in_box(80, 0, 0, "The input %s file is unsorted. Reorder it...", is_bam ? "BAM" : "SAM");
  const bool must_sort = scan == scan_result::unsorted && paired;
  if (!is_bam && !must_sort) return 0;

  char temp_name[CORE_MAX_PATH_LEN];
  if (!temporary_sam_name(global_context, temp_name, sizeof(temp_name))) return 1;
  bool temp_created = false;
  int result;
  if (must_sort) {
    result = sort_into_temporary_sam(fname, is_bam, temp_name, &temp_created);
  } else {
    print_in_box(80, 0, 0, "Convert the input BAM file...");
    result = copy_into_temporary_sam(fname, is_bam, temp_name, &temp_created);
  }
  if (result != 0) {
    // A failed set-up gets no tear-down: the half-made file goes now.
    if (temp_created) unlink(temp_name);
    return result;
  }
  term_strncpy(fname, temp_name, CORE_MAX_PATH_LEN);
  global_context->will_remove_input_file |= CORE_REMOVE_FIRST_INPUT;
  return 0;
}

int core_geinput_open(global_context_t* global_context, gene_input_t* fp, int half_number, int is_init) {
  configuration_t* config = &global_context->config;
  if (!is_init) {
    char name[sizeof(fp->filename)];
    std::memcpy(name, fp->filename, sizeof(name));
    int file_type = fp->file_type;
    if (file_type >= GENE_INPUT_SAM_SINGLE && file_type <= GENE_INPUT_SAM_PAIR_2)
      return geinput_open_sam(name, fp, file_type - GENE_INPUT_SAM_SINGLE);
    return geinput_open(name, fp);
  }
  if (config->is_SAM_file_input) {
    if (half_number == 1 && convert_BAM_to_SAM(global_context, config->first_read_file, config->is_BAM_input))
      return 1;
    int half = global_context->input_reads.is_paired_end_reads ? half_number : 0;
    if (geinput_open_sam(config->first_read_file, fp, half)) {
      console_printf("ERROR: unable to read the SAM input file '%s'.\n", config->first_read_file);
      return 1;
    }
    return 0;
  }
  const char* name = half_number == 1 ? config->first_read_file : config->second_read_file;
  if (geinput_open(name, fp)) {
    console_printf("ERROR: unable to open the input file '%s' or it holds no reads.\n", name);
    return 1;
  }
  return 0;
}

namespace {

enum class take_result { read, none, failed };

// The first input error of a run is said once; the caller holds the input
// lock.
void raise_input_error(read_input_t* inputs, const char* what) {
  if (inputs->is_internal_error) return;
  // Workers waiting for their output turn read it without this lock.
  std::atomic_ref<int>(inputs->is_internal_error).store(1);
  console_printf("\nERROR: %s\nThe program has to terminate and no alignment results were generated!\n\n", what);
}

// The next read or pair of the chunk, taken under the input lock: raw
// lengths as the input layer gave them (-1 for a missing end) and the
// fragment number.  Secondary records are skipped with their partner.
take_result take_next_locked(global_context_t* global_context, gene_input_t* ginp1, gene_input_t* ginp2,
                             char* read_name_1, char* read_name_2, char* read_text_1, char* read_text_2,
                             char* qual_text_1, char* qual_text_2, int* rl1, int* rl2,
                             zandrel_read_number_t* number) {
  read_input_t* inputs = &global_context->input_reads;
  const configuration_t* config = &global_context->config;
  *rl1 = -1;
  *rl2 = -1;
  *number = -1;
  // Once the inputs failed no worker takes a read beyond that point, so
  // every thread count meets the same last read.
  if (inputs->is_internal_error) return take_result::failed;
  if (global_context->running_processed_reads_in_chunk >= config->reads_per_chunk) return take_result::none;
  for (;;) {
    int secondary_1 = 0, secondary_2 = 0;
    *rl1 = geinput_next_read_trim(ginp1, read_name_1, read_text_1, qual_text_1, config->read_trim_5,
                                  config->read_trim_3, &secondary_1);
    if (ginp2)
      *rl2 = geinput_next_read_trim(ginp2, read_name_2, read_text_2, qual_text_2, config->read_trim_5,
                                    config->read_trim_3, &secondary_2);
    // A record exists when the fetch gave one, even one trimmed to nothing.
    bool more = *rl1 >= 0 && (*rl2 >= 0 || !ginp2) && (secondary_1 || secondary_2);
    if (!more) break;
  }
  bool inconsistent = false;
  // Reads that stop at damaged or cut gzip data (said by the reader) are
  // a failed input, not its end.
  if ((*rl1 < 0 && geinput_has_failed(ginp1)) || (ginp2 && *rl2 < 0 && geinput_has_failed(ginp2))) {
    inconsistent = true;
    raise_input_error(inputs, "the input reads could not be read to their end.");
  } else if (*rl1 >= 0 || (ginp2 && *rl2 >= 0)) {
    *number = global_context->running_processed_reads_in_chunk++;
  }
  if (ginp2 && (*rl1 >= 0) != (*rl2 >= 0)) {
    inconsistent = true;
    raise_input_error(inputs, "two input files have different amounts of reads!");
  }
  if (inconsistent) return take_result::failed;
  return *number < 0 ? take_result::none : take_result::read;
}

// What the fetch does after the lock: colour primers, lengths, orientation.
int finish_taken(global_context_t* global_context, bool paired, int rl1, int rl2, zandrel_read_number_t number,
                 take_result taken, char* read_text_1, char* read_text_2, char* qual_text_1, char* qual_text_2,
                 int remove_color_head, unsigned int* read_len_1, unsigned int* read_len_2,
                 zandrel_read_number_t* read_no_in_chunk) {
  const configuration_t* config = &global_context->config;
  const bool colour = config->space_type == GENE_SPACE_COLOR;
  if (taken == take_result::read && colour && remove_color_head) {
    if (rl1 >= 0) remove_colour_primer(read_text_1, &rl1);
    if (paired && rl2 >= 0) remove_colour_primer(read_text_2, &rl2);
  }
  int len1 = rl1 > 0 ? rl1 : 0;
  int len2 = rl2 > 0 ? rl2 : 0;
  // The primer base is not a base of the read.
  if (colour) {
    if (len1 > 0) len1--;
    if (len2 > 0) len2--;
  }
  *read_len_1 = static_cast<unsigned int>(len1);
  *read_len_2 = static_cast<unsigned int>(len2);
  if (taken != take_result::read) {
    *read_no_in_chunk = -1;
    return 1;
  }
  if (config->is_first_read_reversed && len1 > 0) {
    reverse_read(read_text_1, len1, config->space_type);
    if (qual_text_1) reverse_quality(qual_text_1, len1);
  }
  if (paired && config->is_second_read_reversed && len2 > 0) {
    reverse_read(read_text_2, len2, config->space_type);
    if (qual_text_2) reverse_quality(qual_text_2, len2);
  }
  *read_no_in_chunk = number;
  return 0;
}

constexpr int RUN_NAME_ROOM = GENE_INPUT_MAX_NAME_LENGTH + 1;
constexpr int RUN_TEXT_ROOM = GENE_INPUT_MAX_READ_LENGTH + 2;

void copy_text(char* to, const char* from) {
  if (to) std::memcpy(to, from, std::strlen(from) + 1);
}

}  // namespace

struct read_run_t {
  struct slot_t {
    zandrel_read_number_t number;
    int rl1, rl2;
    char name_1[RUN_NAME_ROOM], name_2[RUN_NAME_ROOM];
    char text_1[RUN_TEXT_ROOM], text_2[RUN_TEXT_ROOM];
    char qual_1[RUN_TEXT_ROOM], qual_2[RUN_TEXT_ROOM];
  };
  int capacity = 0;
  int filled = 0;
  int next = 0;
  // How the last refill ended when it took fewer reads than it had room
  // for: the end of the chunk or of the input, or an input failure.
  take_result ending = take_result::read;
  std::unique_ptr<slot_t[]> slots;
};

read_run_t* create_read_run(int capacity) {
  if (capacity < 1) return nullptr;
  auto* run = new (std::nothrow) read_run_t;
  if (!run) return nullptr;
  run->slots.reset(new (std::nothrow) read_run_t::slot_t[capacity]);
  if (!run->slots) {
    delete run;
    return nullptr;
  }
  run->capacity = capacity;
  return run;
}

void destroy_read_run(read_run_t* run) { delete run; }

namespace {

// Fills an empty run with the next consecutive reads of the chunk under one
// hold of the input lock; it stops early at the end of the chunk or of the
// input, or at a record that fails, which is then raised once, in read order.
void refill_read_run(global_context_t* global_context, read_run_t* run, gene_input_t* ginp1, gene_input_t* ginp2) {
  zandrel_lock_t* lock = &global_context->input_reads.input_lock;
  geinput_preload_buffer(ginp1, lock);
  if (ginp2) geinput_preload_buffer(ginp2, lock);
  run->filled = 0;
  run->next = 0;
  run->ending = take_result::read;
  zandrel_lock_guard hold(lock);
  while (run->filled < run->capacity) {
    read_run_t::slot_t& s = run->slots[run->filled];
    take_result taken = take_next_locked(global_context, ginp1, ginp2, s.name_1, s.name_2, s.text_1, s.text_2,
                                         s.qual_1, s.qual_2, &s.rl1, &s.rl2, &s.number);
    if (taken != take_result::read) {
      run->ending = taken;
      break;
    }
    run->filled++;
  }
}

}  // namespace

int fetch_next_read_pair(global_context_t* global_context, thread_context_t* thread_context,
                         gene_input_t* ginp1, gene_input_t* ginp2, unsigned int* read_len_1,
                         unsigned int* read_len_2, char* read_name_1, char* read_name_2, char* read_text_1,
                         char* read_text_2, char* qual_text_1, char* qual_text_2, int remove_color_head,
                         zandrel_read_number_t* read_no_in_chunk) {
  read_run_t* run = thread_context ? thread_context->read_run : nullptr;
  int rl1 = -1, rl2 = -1;
  zandrel_read_number_t number = -1;
  take_result taken;
  if (run) {
    if (run->next == run->filled && run->ending == take_result::read)
      refill_read_run(global_context, run, ginp1, ginp2);
    if (run->next < run->filled) {
      const read_run_t::slot_t& s = run->slots[run->next++];
      copy_text(read_name_1, s.name_1);
      copy_text(read_text_1, s.text_1);
      copy_text(qual_text_1, s.qual_1);
      if (ginp2) {
        copy_text(read_name_2, s.name_2);
        copy_text(read_text_2, s.text_2);
        copy_text(qual_text_2, s.qual_2);
      }
      rl1 = s.rl1;
      rl2 = s.rl2;
      number = s.number;
      taken = take_result::read;
    } else {
      taken = run->ending;
    }
  } else {
    zandrel_lock_t* lock = &global_context->input_reads.input_lock;
    geinput_preload_buffer(ginp1, lock);
    if (ginp2) geinput_preload_buffer(ginp2, lock);
    zandrel_lock_guard hold(lock);
    taken = take_next_locked(global_context, ginp1, ginp2, read_name_1, read_name_2, read_text_1, read_text_2,
                             qual_text_1, qual_text_2, &rl1, &rl2, &number);
  }
  return finish_taken(global_context, ginp2 != nullptr, rl1, rl2, number, taken, read_text_1, read_text_2,
                      qual_text_1, qual_text_2, remove_color_head, read_len_1, read_len_2, read_no_in_chunk);
}

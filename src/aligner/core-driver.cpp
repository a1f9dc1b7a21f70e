// Set-up, event modules, reports and tear-down of one short-read alignment
// run.  The tear-down releases whatever the set-up reached, so a run that
// fails at any step leaves no temporary file and no half-written output.
#include "aligner/core-driver.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "aligner/core-input.h"
#include "aligner/core-options-shared.h"
#include "aligner/core-report.h"
#include "aligner/event-table.h"
#include "aligner/exonic-bitmap.h"
#include "aligner/location-choice.h"
#include "events/events.h"
#include "files/input-probe.h"
#include "foundation/HelperFunctions.h"
#include "foundation/zandrel.h"
#include "foundation/zanlog.h"
#include "index/index-builder.h"

namespace {

// Shared by the three places where the output can fail: creating the BAM writer, opening the SAM
// file and writing the headers. The single %s takes the output name.
constexpr const char* UNABLE_TO_WRITE_TEXT =
    "Unable to open '%s' to write. Please check if the path exists and you have the permission to create/write "
    "this file";

// Both init_modules and destroy_modules ask this, so the three flags must hold the same values at
// both calls. Changed in between, the junction tables would be left unreleased, or released
// without having been set up.
bool junction_tables_wanted(const configuration_t& c) {
  return c.do_breakpoint_detection || c.do_fusion_detection || c.do_long_del_detection;
}

// A converted input is a temporary file of this run only when its name is
// one the run made.
bool is_own_temporary_input(const char* name) { return std::strstr(name, "/core-temp") != nullptr; }

// Each step that succeeds sets its bit in driver_opened, which is how destroy_global_context knows
// what to undo. The lock is made before the test for an empty name, so it exists even when there
// is no output to open.
int open_output(global_context_t* global_context) {
  configuration_t* c = &global_context->config;
  zandrel_init_lock(&global_context->output_lock);
  global_context->driver_opened |= CORE_OPENED_OUTPUT_LOCK;
  if (!c->output_prefix[0]) return 0;
  if (c->is_BAM_output) {
    // The writer belongs to this function until it is created successfully. On failure it is freed
    // here and the context pointer stays unset, so the tear-down does not try to close a half-made
    // writer.
    auto* writer = static_cast<SamBam_Writer*>(std::calloc(1, sizeof(SamBam_Writer)));
    const int threads = c->is_input_read_order_required ? 1 : c->all_threads;
    if (!writer || SamBam_writer_create(writer, c->output_prefix, threads, c->sort_reads_by_coordinates,
                                        c->temp_file_prefix) != 0) {
      std::free(writer);
      zanlog_printf(STAGE_GENERAL, ZANLOG_ERROR, UNABLE_TO_WRITE_TEXT, c->output_prefix);
      return -1;
    }
    global_context->output_bam_writer = writer;
  } else {
    global_context->output_sam_fp = f_zanr_open(c->output_prefix, "wb");
    if (!global_context->output_sam_fp) {
      zanlog_printf(STAGE_GENERAL, ZANLOG_ERROR, UNABLE_TO_WRITE_TEXT, c->output_prefix);
      return -1;
    }
  }
  // Reached only once the output is open. The tear-down unlinks the output name only when this bit
  // is set, so after a failed open it leaves that name alone.
  global_context->driver_opened |= CORE_OPENED_OUTPUT_FILE;
  return 0;
}

long long file_size_or_zero(const char* name) {
  struct stat st;
  // A file that cannot be examined counts as empty. bound_raised_chunk then estimates no reads and
  // brings a raised chunk back to the default size.
  return stat(name, &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

// Phred+33 or Phred+64 from the smallest quality character seen.
int suggested_phred_offset(int min_quality) {
  if (min_quality <= 32) return 33;
  // The border lies between 48 and 49: a smallest character of 35 gives 33, and one of 66 gives
  // 64.
  return min_quality < 49 ? 33 : 64;
}

// -1 when the sampled reads already show the input broken (the reader said
// where): the run fails before its output is created.
int check_phred_range(global_context_t* global_context) {
  configuration_t* c = &global_context->config;
  int min_q = -1, max_q = -1, tested = 0;
  // The flag for SAM input is also set for BAM, so 1 and 2 cover both formats, single-end and
  // paired-end; 0 is for the other read formats.
  const int sam_mode = c->is_SAM_file_input ? (global_context->input_reads.is_paired_end_reads ? 2 : 1) : 0;
  double density = guess_reads_density_format(c->first_read_file, sam_mode, &min_q, &max_q, &tested,
                                              geinput_shown_name(&global_context->input_reads.first_read_file));
  if (density == -2) return -1;
  // Any negative density other than -2 means that no estimate was made, and 250 stands in for it.
  // bound_raised_chunk later divides the file size by this value.
  global_context->input_reads.avg_read_length = density < 0 ? 250 : density;
  // A negative maximum means there is no quality range to judge. Without this return, a minimum
  // still at its starting -1 would be taken as a sign of offset 33 and could raise a false
  // warning.
  if (max_q < 0) return 0;
  const int configured = c->phred_score_format == 1 ? 33 : 64;
  // A mismatch only warns and sets is_phred_warning; the configured offset stays in force and the
  // run goes on.
  if (suggested_phred_offset(min_q) != configured) {
    print_in_box(80, 0, 0, "WARNING  - The specified Phred score offset (%d) seems incorrect.", configured);
    print_in_box(80, 0, 0, "           ASCII values of the quality scores of read bases included in");
    print_in_box(80, 0, 0, "           the first %d reads were found to be within the range of", tested);
    print_in_box(80, 0, 0, "           [%d,%d].", min_q, max_q);
    print_in_box(80, 0, 0, "%s", "");
    global_context->is_phred_warning = 1;
  } else {
    // The offset is taken off to show scores instead of characters: with offset 33, characters 35
    // to 73 are printed as [2,40].
    print_in_box(80, 0, 0, "The range of Phred scores observed in the data is [%d,%d]", min_q - configured,
                 max_q - configured);
  }
  return 0;
}

// The per-read result table holds a whole chunk.  A chunk raised above the
// default (structural-variant detection raises it 30 times, to keep a
// whole input in one chunk) would make a table of tens of gigabytes
// whatever the input, far beyond what the table is meant to take; such a
// chunk is kept to twice the fragments the first input seems to hold, and
// never below the default.  Reads beyond it go to a next chunk, as in any
// run.
void bound_raised_chunk(global_context_t* global_context) {
  configuration_t* c = &global_context->config;
  const read_input_t& inputs = global_context->input_reads;
  // The default goes through the same divisions, in the same order, as load_global_context applies
  // to reads_per_chunk, so the two can be compared directly. This must therefore run after
  // multi_best_reads has its final value, which is at least 3 there and so cannot be a zero
  // divisor.
  long long standard = CORE_DEFAULT_READS_PER_CHUNK;
  if (inputs.is_paired_end_reads) standard /= 2;
  standard /= c->multi_best_reads;
  if (c->reads_per_chunk <= standard) return;
  // The floor of 1 keeps a zero or tiny average from blowing up the quotient.
  const double per_read = inputs.avg_read_length > 1 ? inputs.avg_read_length : 1;
  const double in_input = static_cast<double>(inputs.first_read_file_size) / per_read;
  // For example, a first input of 1,000,000 bytes at 250 per read seems to hold 4,000 reads, so
  // 8,001 are allowed unless the default is larger.
  const double wanted = std::max(static_cast<double>(standard), 2 * in_input + 1);
  // The chunk is only ever lowered here. Comparing as double before the cast means that only a
  // value below the present chunk size is converted.
  if (wanted < static_cast<double>(c->reads_per_chunk)) c->reads_per_chunk = static_cast<long long>(wanted);
}

// Needs the space type of the reads, so the first input must be open already. The result is -1 for
// missing or unsuitable files and 1 for an index whose offsets cannot be loaded;
// load_global_context passes either on unchanged.
int check_index(global_context_t* global_context) {
  configuration_t* c = &global_context->config;
  const std::string prefix = c->index_prefix;
  if (!does_file_exist((prefix + ".reads").c_str())) {
    zanlog_printf(STAGE_GENERAL, ZANLOG_ERROR,
                  "Unable top open index '%s'. Please make sure that the correct prefix is specified and you have "
                  "the permission to read these files. For example, if there are files '/opt/my_index.reads', "
                  "'/opt/my_index.files' and etc, the index prefix should be specified as '/opt/my_index' without "
                  "any suffix. \n",
                  c->index_prefix);
    return -1;
  }
  if (load_offsets(&global_context->chromosome_table, c->index_prefix) != 0) {
    Rprintf(
        "\nThe index was built by using an old version of Zandrel; its format is no longer supported. Please use "
        "the current version of the index builder to rebuild it.\n");
    return 1;
  }
  // Set as soon as the offsets are loaded, because the checks below can still fail and the
  // tear-down must then release the table.
  global_context->driver_opened |= CORE_OPENED_CHROMOSOMES;
  // This letter is part of the block file names: base-space reads with the prefix '/opt/my_index'
  // look for '/opt/my_index.00.b.tab'.
  const char space = c->space_type == GENE_SPACE_COLOR ? 'c' : 'b';
  if (!does_file_exist((prefix + ".00." + space + ".tab").c_str())) {
    Rprintf("Your reads are in the %s space but the index was not built in the same space. Unable to precess the "
            "reads.\n",
            space == 'c' ? "color" : "base");
    return -1;
  }
  // Every block counted must fit a packed-base slot of the context.
  int blocks = 0;
  char name[CORE_MAX_PATH_LEN + 16];
  // Blocks are counted up to the first missing number, so files 00, 01 and 03 give a count of 2.
  while (blocks < CORE_MAX_INDEX_BLOCKS) {
    std::snprintf(name, sizeof(name), "%s.%02d.%c.tab", c->index_prefix, blocks, space);
    if (!does_file_exist(name)) break;
    blocks++;
    // The limit concerns the second block, so it is tested once, when that block is found. An
    // index of one block may be used with a longer indel length, and a length of exactly 16 passes
    // with any number of blocks.
    if (blocks == 2 && c->max_indel_length > 16) {
      print_in_box(80, 0, 0, "ERROR You cannot use multi-block index for very-long indel detection!");
      print_in_box(80, 0, 0, "Please set the maximum indel length <= 16.");
      return -1;
    }
  }
  global_context->index_block_number = blocks;
  return 0;
}

// SAM or BAM named by -r without --SAMinput or --BAMinput is read as what
// its content is, as the usage promises; read as FASTQ it would give a run
// that reads nothing.
void adopt_probed_sam_input(configuration_t* c) {
  // A pipe is taken as the options describe it, since bytes read from it by a probe could not be
  // read again.
  if (c->is_SAM_file_input || is_pipe_file(c->first_read_file)) return;
  const int code = probe_file_type(c->first_read_file, nullptr);
  if (code != FILE_TYPE_SAM && code != FILE_TYPE_BAM) return;
  // Both flags are needed: the first stands for SAM and BAM alike, and the second tells them apart
  // wherever the format matters.
  c->is_SAM_file_input = 1;
  c->is_BAM_input = code == FILE_TYPE_BAM;
  core_options::force_phred33_for_sam_input(c);
  print_in_box(80, 0, 0, "The input file is read as %s, as its content shows.", c->is_BAM_input ? "BAM" : "SAM");
}

}  // namespace

int check_configuration(global_context_t* global_context) {
  configuration_t* c = &global_context->config;
  // Comes first because the expected file type and the treatment of a second input below both
  // depend on the flags it may change.
  adopt_probed_sam_input(c);
  int expected_type;
  if (c->is_SAM_file_input)
    expected_type = c->is_BAM_input ? FILE_TYPE_BAM : FILE_TYPE_SAM;
  else
    expected_type = c->is_gzip_fastq ? FILE_TYPE_GZIP_FAST_ : FILE_TYPE_FAST_;
  if (c->max_indel_length > 16) warning_file_limit();
  // Only -1 stops the run; any other answer about the file type lets it continue.
  if (warning_file_type(c->first_read_file, expected_type) == -1) return -1;
  if (c->second_read_file[0]) {
    if (!c->is_SAM_file_input) {
      if (warning_file_type(c->second_read_file, expected_type) == -1) return -1;
    } else {
      print_in_box(80, 0, 0, "Only one input SAM or BAM file is needed. The second input file is ignored.");
    }
  }
  if (c->is_input_read_order_required && c->sort_reads_by_coordinates) {
    Rprintf("ERROR: you shouldn't specify keep input order and sort by coordinate at same time.\n");
    return -1;
  }
  if (!c->is_BAM_output && c->sort_reads_by_coordinates) {
    Rprintf("ERROR: SAM output doesn't support read sorting by coordinates.\n");
    return -1;
  }
  // Records have nowhere to go without an output name: the library must not
  // write them onto the standard output of the user's R process.
  if (!c->output_prefix[0]) {
    // The run is refused either way when the name is empty; the sorting option only chooses the
    // message.
    if (c->sort_reads_by_coordinates)
      Rprintf("ERROR: STDOUT output doesn't support read sorting by coordinates.\n");
    else
      Rprintf("ERROR: no output file is given. Please specify it with -o.\n");
    return -1;
  }
  // The output and every report named after it, against every input,
  // before anything is opened.
  const std::string prefix = c->output_prefix;
  // The list holds every possible name, whether or not this run will write it. An output called
  // 'out.bam' adds 'out.bam.summary', 'out.bam.bai' and so on.
  std::vector<std::string> outputs{prefix};
  for (const char* report : {".summary", ".indel.vcf", ".junction.bed", ".breakpoints.vcf", ".reassembly.fa", ".bai"})
    outputs.push_back(prefix + report);
  std::vector<std::string> inputs = index_file_names(c->index_prefix);
  // Options that were not given go into the list as empty strings.
  for (const char* input : {c->first_read_file, c->second_read_file, c->exon_annotation_file,
                            c->exon_annotation_alias_file})
    inputs.emplace_back(input);
  if (refuse_output_over_input(outputs, inputs)) return -1;
  return 0;
}

// The context must arrive zeroed: driver_opened is only added to, and the tear-down tests pointers
// that a failure here may leave unassigned. The order matters too. The inputs give the space type
// and read density, these settle the chunk size and the index check, and the output is opened only
// after the reads have been sampled.
int load_global_context(global_context_t* global_context) {
  configuration_t* c = &global_context->config;
  read_input_t* inputs = &global_context->input_reads;
  global_context->is_phred_warning = 0;
  // Has to look at multi_best_reads before it is raised to at least 3 further down; after that
  // point the warning would appear in runs that never asked for several locations.
  if (c->multi_best_reads > 1 && !c->report_multi_mapping_reads) {
    print_in_box(80, 0, 0, "WARNING: Multi-mapping reads are reported.");
    c->report_multi_mapping_reads = 1;
  }

  zandrel_init_lock(&inputs->input_lock);
  global_context->driver_opened |= CORE_OPENED_INPUT_LOCK;
  // A SAM or BAM input may be read from a temporary copy from here on;
  // what is said about its records names the file given.
  const std::string given_first = c->first_read_file;
  if (core_geinput_open(global_context, &inputs->first_read_file, 1, 1) != 0) return -1;
  geinput_show_as(&inputs->first_read_file, given_first.c_str());
  c->space_type = inputs->first_read_file.space_type;
  // The width is 89 instead of 80 because the colour codes take up characters that are not seen:
  // five for the escape that starts the colour and four for the one that ends it.
  print_in_box(89, 0, 0, "The input file contains %c[36m%s%c[0m space reads.", 27,
               c->space_type == GENE_SPACE_COLOR ? "color" : "base", 27);
  // Colour-space reads are converted by force only for BAM; a SAM output keeps the user's choice.
  // For base-space reads the option is switched off, as there is nothing to convert.
  if (c->space_type == GENE_SPACE_COLOR && c->is_BAM_output && !c->convert_color_to_base) {
    print_in_box(80, 0, 0, "The color-space bases will be converted into base space in the BAM output.");
    c->convert_color_to_base = 1;
  } else if (c->space_type == GENE_SPACE_BASE && c->convert_color_to_base) {
    print_in_box(80, 0, 0, "The reads will not be converted into base space.");
    c->convert_color_to_base = 0;
  }

  const int reported = static_cast<int>(c->reported_multi_best_reads);
  if (inputs->is_paired_end_reads) {
    if (core_geinput_open(global_context, &inputs->second_read_file, 2, 1) != 0) return -1;
    // With SAM or BAM input both ends come from one file, so messages about the second end name
    // that file too.
    geinput_show_as(&inputs->second_read_file, c->is_SAM_file_input ? given_first.c_str() : c->second_read_file);
    c->max_vote_number_cutoff = 2;
    // At least three candidate locations are kept even when fewer are reported: a request for 1
    // gives 3, and a request for 5 gives 5.
    c->multi_best_reads = static_cast<unsigned int>(std::max(3, reported));
    c->max_vote_simples = std::max(64, reported);
    c->max_vote_combinations = std::max(3, reported);
    // From here the chunk counts fragments of two reads each. With three locations per end, a
    // chunk of 1,200,000 becomes 600,000 here and 200,000 after the division below.
    c->reads_per_chunk /= 2;
  } else {
    c->max_vote_number_cutoff = 2;
    c->multi_best_reads = static_cast<unsigned int>(std::max(3, reported));
    c->max_vote_simples = std::max(3, reported);
    c->max_vote_combinations = std::max(3, reported);
  }
  c->reads_per_chunk /= c->multi_best_reads;
  // The integer divisions can bring a small chunk down to 0, which would hold no read at all.
  if (c->reads_per_chunk < 1) c->reads_per_chunk = 1;

  // bound_raised_chunk needs both this size and the average read length that check_phred_range
  // stores, so the three steps must stay in this order.
  inputs->first_read_file_size = static_cast<unsigned long long>(file_size_or_zero(c->first_read_file));
  if (check_phred_range(global_context) != 0) return -1;
  bound_raised_chunk(global_context);

  if (open_output(global_context) != 0) return -1;
  // The output is already open by now, so a bad index also makes the tear-down delete the newly
  // created file.
  int index_result = check_index(global_context);
  if (index_result != 0) return index_result;
  if (write_sam_headers(global_context) != 0) {
    zanlog_printf(STAGE_GENERAL, ZANLOG_ERROR, UNABLE_TO_WRITE_TEXT, c->output_prefix);
    return -1;
  }

  // A run with one thread works with the buffer held in the context. With more threads that buffer
  // is not set up here, and a lock is prepared instead.
  if (c->all_threads < 2) {
    if (zandrel_init_topKbuff(global_context, &global_context->topKbuff) != 0) {
      Rprintf("%s", ZANDREL_OUT_OF_MEMORY_TEXT);
      return 1;
    }
  } else {
    zandrel_init_lock(&global_context->thread_initial_lock);
    global_context->driver_opened |= CORE_OPENED_THREAD_LOCK;
  }
  if (init_paired_votes(global_context) != 0) {
    Rprintf("Cannot initialise the voting space. You need at least 2GB of empty physical memory to run this "
            "program.\n");
    return 1;
  }
  // A non-null values pointer in a slot is what makes the tear-down release that block, so unused
  // slots must be zero.
  std::memset(global_context->all_value_indexes, 0, sizeof(global_context->all_value_indexes));
  global_context->sam_chro_to_anno_chr_alias = nullptr;
  global_context->exonic_region_bitmap = nullptr;
  if (c->exon_annotation_file[0] && load_annotated_exon_regions(global_context) != 0) return -1;
  return 0;
}

int init_modules(global_context_t* global_context) {
  int failed = init_indel_tables(global_context);
  // The bitwise form lets the junction tables be set up even after the indel tables have failed. A
  // short-circuit would skip them, while destroy_modules goes by the flags alone and would still
  // tear them down.
  if (junction_tables_wanted(global_context->config)) failed |= init_junction_tables(global_context);
  return failed ? 1 : 0;
}

int destroy_modules(global_context_t* global_context) {
  destroy_indel_module(global_context);
  if (junction_tables_wanted(global_context->config)) destroy_junction_tables(global_context);
  return 0;
}

namespace {

// 1 at the first report that cannot be written.
int write_event_reports(global_context_t* global_context) {
  const configuration_t* c = &global_context->config;
  const bool sv_modes = c->do_fusion_detection || c->do_long_del_detection;
  if (write_indel_final_results(global_context) != 0) return 1;
  if (c->entry_program_name == CORE_PROGRAM_ZANJUNC) {
    // Here the junction report is written unless fusions or long deletions are sought without a
    // preference for donor and receptor sites; in that case the fusion report takes its place.
    if (c->prefer_donor_receptor_junctions || !sv_modes) {
      if (write_junction_final_results(global_context) != 0) return 1;
    } else {
      return write_fusion_final_results(global_context) != 0 ? 1 : 0;
    }
  }
  // Reached by the other program, and also after a junction report, so one run can write both
  // junctions and fusions.
  if (sv_modes && write_fusion_final_results(global_context) != 0) return 1;
  return 0;
}

}  // namespace

// Must run before destroy_global_context, which closes the writer examined here. The result is 0
// even when a report fails, so a caller learns of that only from report_write_failed.
int write_final_results(global_context_t* global_context) {
  configuration_t* c = &global_context->config;
  const bool sv_modes = c->do_fusion_detection || c->do_long_del_detection;
  // Done ahead of the test for a cut-short run, so it takes place even when no report follows.
  if (sv_modes && c->do_structural_variance_detection) finalise_structural_variances(global_context);
  // A run cut short by an input or output error reports nothing.
  if (!c->output_prefix[0] || global_context->input_reads.is_internal_error || global_context->output_sam_is_full ||
      (global_context->output_bam_writer && SamBam_writer_is_failed(global_context->output_bam_writer)))
    return 0;
  // A report that cannot be written fails the run, but does not take the
  // alignments with it.
  if (write_event_reports(global_context) != 0) global_context->report_write_failed = 1;
  return 0;
}

// Files are closed before they are unlinked, and the locks go last. A non-zero run_failed deletes
// the output but does not by itself make the result 1; that takes an input error or an output that
// could not be completed.
int destroy_global_context(global_context_t* global_context, int run_failed) {
  configuration_t* c = &global_context->config;
  read_input_t* inputs = &global_context->input_reads;
  int result = 0;

  std::free(global_context->exonic_region_bitmap);
  global_context->exonic_region_bitmap = nullptr;
  for (auto& block : global_context->all_value_indexes)
    if (block.values) gvindex_destory(&block);
  if (global_context->current_index) {
    gehash_destory(global_context->current_index);
    std::free(global_context->current_index);
    global_context->current_index = nullptr;
  }
  zandrel_free_topKbuff(global_context, &global_context->topKbuff);

  const bool input_error = inputs->is_internal_error != 0;
  const bool output_opened = (global_context->driver_opened & CORE_OPENED_OUTPUT_FILE) != 0;
  bool delete_output = false;
  if (FILE* fp = global_context->output_sam_fp) {
    global_context->output_sam_fp = nullptr;
    // A SAM output is complete only when its last bytes reach the disk.
    const bool flushed = std::fflush(fp) == 0 && !std::ferror(fp);
    // The close stands first in the condition so that it happens even after a failed flush; the
    // other way round, the file would stay open.
    if (std::fclose(fp) != 0 || !flushed) global_context->output_sam_is_full = 1;
    // The flag may also have been set during the run, so an earlier write error ends here even if
    // the flush and close succeed.
    if (global_context->output_sam_is_full) {
      Rprintf(
          "\nERROR: cannot finish the SAM file! Please check the disk space in the output directory.\nNo output "
          "file was generated.\n");
      delete_output = true;
      result = 1;
    }
  }
  if (SamBam_Writer* writer = global_context->output_bam_writer) {
    global_context->output_bam_writer = nullptr;
    // Closing also removes the sort bins; a failed or abandoned run then
    // loses its output.
    if (input_error || run_failed) SamBam_writer_set_failed(writer);
    // A failed close is reported only when nothing else had gone wrong; after an input error or a
    // failed run the output is dropped anyway, and the message would blame the disk.
    if (SamBam_writer_close(writer) != 0 && !input_error && !run_failed) {
      Rprintf(
          "\nERROR: cannot finish the BAM file! Please check the disk space in the output directory.\nNo output "
          "file was generated.\n");
      result = 1;
    }
    if (result || input_error || run_failed) delete_output = true;
    std::free(writer);
  }
  if (input_error || run_failed) delete_output = true;
  // The closing above has to come first, and output_opened keeps a run that stopped before opening
  // its output from deleting a file of that name.
  if (delete_output && output_opened) {
    unlink_output_file(c->output_prefix);
    // The index file is removed only for sorted BAM, so that it does not outlive the alignments it
    // belongs to.
    if (c->is_BAM_output && c->sort_reads_by_coordinates) {
      std::string bai = std::string(c->output_prefix) + ".bai";
      unlink_output_file(bai.c_str());
    }
  }
  if (input_error) result = 1;

  // Only the blocks in the slots are freed. destroy_modules is not called from here, so it has to
  // run earlier, while the slots are still set.
  for (int slot = 0; slot < CORE_MODULE_SLOTS; slot++) {
    std::free(global_context->module_contexts[slot]);
    global_context->module_contexts[slot] = nullptr;
  }
  geinput_close(&inputs->first_read_file);
  geinput_close(&inputs->second_read_file);
  if (global_context->driver_opened & CORE_OPENED_CHROMOSOMES) destroy_offsets(&global_context->chromosome_table);
  finalise_bigtable_results(global_context);
  if (global_context->sam_chro_to_anno_chr_alias) {
    HashTableDestroy(global_context->sam_chro_to_anno_chr_alias);
    global_context->sam_chro_to_anno_chr_alias = nullptr;
  }

  // Two conditions must hold: the run marked the file for removal, and its name contains
  // '/core-temp'. An input such as '/data/reads.fq' is therefore kept even if the mark is set.
  if ((global_context->will_remove_input_file & CORE_REMOVE_FIRST_INPUT) && is_own_temporary_input(c->first_read_file))
    unlink(c->first_read_file);
  if ((global_context->will_remove_input_file & CORE_REMOVE_SECOND_INPUT) &&
      is_own_temporary_input(c->second_read_file))
    unlink(c->second_read_file);
  global_context->will_remove_input_file = 0;

  // Each lock is destroyed only if its bit shows that it was initialised; the thread lock, for
  // one, exists only in runs with two or more threads.
  if (global_context->driver_opened & CORE_OPENED_INPUT_LOCK) zandrel_destroy_lock(&inputs->input_lock);
  if (global_context->driver_opened & CORE_OPENED_OUTPUT_LOCK) zandrel_destroy_lock(&global_context->output_lock);
  if (global_context->driver_opened & CORE_OPENED_THREAD_LOCK)
    zandrel_destroy_lock(&global_context->thread_initial_lock);
  // With the bits cleared, a second call would not destroy the locks or the chromosome table
  // again.
  global_context->driver_opened = 0;

  std::free(global_context->rebuilt_command_line);
  global_context->rebuilt_command_line = nullptr;
  return result;
}

// Defaults of a run and its temporary-name prefix.
#include "aligner/run-context.h"

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "foundation/zanlog.h"

// Allocation failure comes back as null instead of an exception, so the caller has to test the
// result before init_global_context, which dereferences it without a check.
global_context_t* create_global_context() {
  // Value-initialised: every field starts zero, as the steps expect.
  return new (std::nothrow) global_context_t();
}

// Deleting null does nothing, so the result of a failed creation may be passed here too.
void free_global_context(global_context_t* global_context) { delete global_context; }

namespace {

// The callers pass sizeof of the field as size, which is right only while the field is an array
// inside configuration_t; for a pointer it would give the pointer's size.
void set_text(char* field, int size, const char* text) { term_strncpy(field, text, size); }

void set_default_configuration(configuration_t* c) {
  // Text settings not named below become empty strings here, and anything set earlier is lost, so
  // user options have to be applied after the defaults.
  std::memset(c, 0, sizeof(*c));
  c->all_threads = 1;
  c->is_first_iteration_running = 1;
  c->is_second_iteration_running = 1;
  c->is_third_iteration_running = 0;
  c->use_memory_buffer = 1;
  c->memory_use_multiplex = 1.0f;
  c->reads_per_chunk = CORE_DEFAULT_READS_PER_CHUNK;
  c->fast_run = 0;

  c->exon_annotation_file_type = FILE_TYPE_GTF;
  set_text(c->exon_annotation_gene_id_column, sizeof(c->exon_annotation_gene_id_column), "gene_id");
  set_text(c->exon_annotation_feature_name_column, sizeof(c->exon_annotation_feature_name_column), "exon");
  c->read_trim_5 = 0;
  c->read_trim_3 = 0;
  c->is_first_read_reversed = 0;
  c->is_second_read_reversed = 1;
  c->space_type = GENE_SPACE_BASE;
  c->is_methylation_reads = 0;
  c->phred_score_format = 1;
  c->is_SAM_file_input = 0;
  c->is_gzip_fastq = 0;

  c->report_sam_file = 1;
  c->report_no_unpaired_reads = 0;
  c->min_mapped_fraction = 0;
  c->max_mismatch_exonic_reads = 5;
  c->max_mismatch_junction_reads = 2;
  c->ignore_unmapped_reads = 0;
  c->report_unmapped_using_mate_pos = 1;
  c->report_multi_mapping_reads = 0;
  c->downscale_mapping_quality = 0;
  c->is_BAM_input = 0;
  c->is_BAM_output = 1;
  c->is_input_read_order_required = 0;
  c->sort_reads_by_coordinates = 0;
  c->convert_color_to_base = 0;
  c->SAM_extra_columns = 0;
  c->report_multiple_best_in_pairs = 0;
  c->multi_best_reads = 1;
  c->reported_multi_best_reads = 1;

  c->top_scores = 3;
  c->max_vote_combinations = 2;
  c->max_vote_simples = 5;
  c->max_vote_number_cutoff = 1;
  c->total_zandrels = 10;
  c->minimum_zandrel_for_first_read = 3;
  c->minimum_zandrel_for_second_read = 1;
  // A negative value lies outside the 0 to 1 range of a fraction, so it can't be mistaken for a
  // setting somebody chose.
  c->minimum_exonic_zandrel_fraction = -1.0f;
  c->minimum_pair_distance = 50;
  c->maximum_pair_distance = 600;
  c->restrected_read_order = 1;
  c->show_soft_cliping = 1;
  c->max_indel_length = 5;
  c->expected_pair_distance = 300;
  c->ambiguous_mapping_tolerance = 39;
  c->use_hamming_distance_break_ties = 0;
  c->use_quality_score_break_ties = 0;
  c->big_margin_record_size = 9;
  c->PE_predominant_weight = 0;

  // Zero is none of the entry_program_name or experiment_type enumerators, so both stay undecided
  // until the caller picks one.
  c->entry_program_name = 0;
  c->experiment_type = 0;
  c->do_breakpoint_detection = 0;
  c->do_big_margin_filtering_for_junctions = 0;
  c->do_big_margin_filtering_for_reads = 0;
  c->limited_tree_scan = 0;
  c->use_hamming_distance_in_exon = 0;
  c->maximum_intron_length = 500000;
  c->high_quality_base_threshold = 500000;
  c->max_insertion_at_junctions = 0;
  c->check_donor_at_junctions = 1;
  c->do_fusion_detection = 0;
  c->do_long_del_detection = 0;
  c->do_structural_variance_detection = 0;
  c->prefer_donor_receptor_junctions = 1;
  c->more_accurate_fusions = 1;
  c->maximum_translocation_length = 10000;
  c->maximum_colocating_distance = 500;

  c->do_superlong_indel_detection = 0;
  c->extending_search_indels = 0;
  c->k_mer_length = 28;
  c->realignment_minimum_variant_distance = 16;
  c->reassembly_start_read_number = 2;
  c->reassembly_key_length = 28;
  c->reassembly_zandrel_length = 12;
  c->reassembly_window_multiplex = 3;
  c->reassembly_tolerable_voting = 1;
  c->reassembly_window_alleles = 1;
  c->init_max_event_number = 70000;
  c->use_dynamic_programming_indel = 0;
  c->use_bitmap_event_table = 1;
  c->maximise_sensitivity_indel = 0;
  c->flanking_zandrel_indel_mismatch = 1;

  c->DP_penalty_create_gap = -1;
  c->DP_penalty_extend_gap = 0;
  c->DP_match_score = 2;
  c->DP_mismatch_penalty = 0;
}

// The clock's bit pattern folded to 32 bits, sign-extended.
unsigned long long clock_seed() {
  double now = miltime();
  uint64_t bits;
  // The bytes are copied because a numeric cast would drop the fraction of the time, and reading
  // the double through an integer pointer would break the aliasing rules.
  std::memcpy(&bits, &now, sizeof(bits));
  // XOR lets both halves of the double affect the result. A fold of 0x80000000 is negative as
  // int32_t, so the widened seed becomes 0xFFFFFFFF80000000, while 0x00000001 stays 1.
  auto folded = static_cast<int32_t>(static_cast<uint32_t>(bits >> 32) ^ static_cast<uint32_t>(bits));
  return static_cast<unsigned long long>(static_cast<long long>(folded));
}

}  // namespace

// Expects a context fresh from create_global_context: counters, locks, table pointers and
// driver_opened are not touched here and rely on the zero fill. Call it before options are parsed
// or inputs are opened, because it overwrites both config and input_reads.
void init_global_context(global_context_t* global_context) {
  for (auto& slot : global_context->module_contexts) slot = nullptr;
  set_default_configuration(&global_context->config);
  // This wipes the input handles and input_lock as well, so the lock may be initialised only after
  // this call.
  std::memset(&global_context->input_reads, 0, sizeof(global_context->input_reads));
  global_context->input_reads.avg_read_length = 0;
  // The empty SIGINT/SIGTERM hook is not installed: inside R it would
  // replace R's own interrupt handler for the rest of the session, and a
  // signal must not remove the run's files anyway.
  myrand_srand(clock_seed());
  // This line and the next repeat values from set_default_configuration and override it, so a
  // changed default has to be changed in both places.
  global_context->config.max_indel_length = 5;
  global_context->config.phred_score_format = 1;
  global_context->start_time = miltime();
  global_context->timecost_load_index = 0;
  global_context->timecost_voting = 0;
  global_context->timecost_before_realign = 0;
  global_context->timecost_for_realign = 0;
}

// Needs output_prefix to be set already. The process id and the unique text keep runs that write
// to the same directory from sharing temporary names.
int init_core_temp_path(global_context_t* global_context) {
  configuration_t* config = &global_context->config;
  const char* output = config->output_prefix;
  const char* last_slash = std::strrchr(output, '/');
  std::string directory;
  // "results/run1" gives the directory "results", and a bare "run1" gives "./". In the second case
  // the prefix begins ".//core-temp-sum-", where POSIX treats the doubled slash as one.
  if (last_slash == nullptr || last_slash == output)
    directory = "./";
  else
    directory.assign(output, static_cast<size_t>(last_slash - output));

  // The callee is not told the size, so its text must stay within 12 characters and the
  // terminator.
  char unique[13];
  mac_or_rand_str(unique);
  char tail[64];
  // Six is a minimum width, so longer process ids are printed whole. Fifteen fixed characters, ten
  // digits, a dash and 12 characters make 38, well within the 64 bytes.
  std::snprintf(tail, sizeof(tail), "/core-temp-sum-%06u-%s", static_cast<unsigned>(getpid()), unique);

  // Names made from the prefix must still fit the 300-byte file-name fields.
  size_t needed = directory.size() + std::strlen(tail) + CORE_TEMP_SUFFIX_ROOM;
  // The sum leaves out the terminator, hence >= and not >. With a six-digit process id and 12
  // unique characters the tail is 34 long, so a directory of 261 gives 299 and passes, while 262
  // gives 300 and is refused.
  if (needed >= static_cast<size_t>(CORE_MAX_PATH_LEN)) {
    config->temp_file_prefix[0] = 0;
    zanlog_printf(STAGE_GENERAL, ZANLOG_ERROR,
                  "ERROR: the directory of the output file is too long (%zu characters); temporary files in it "
                  "would need names longer than %d characters.",
                  directory.size(), CORE_MAX_PATH_LEN - 1);
    return 1;
  }
  // The check above bounds this text to 295 characters, so it can't be cut short here.
  std::snprintf(config->temp_file_prefix, sizeof(config->temp_file_prefix), "%s%s", directory.c_str(), tail);
  return 0;
}

// Once installed, such a handler replaces the default action of ending the process. The parameter
// is there because the signal interface requires it.
void COREMAIN_SIGINT_hook(int param) {}

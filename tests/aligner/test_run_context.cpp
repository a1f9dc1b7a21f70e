/*
 * Checks the values a new run context starts with and how init_core_temp_path turns the output
 * name into a prefix for temporary files. The path tests write output_prefix into a context from
 * new_context, call init_core_temp_path and look at temp_file_prefix.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "aligner/aligner.h"
#include "testkit.h"

namespace {

struct context_deleter {
  void operator()(global_context_t* c) const { free_global_context(c); }
};
using context_ptr = std::unique_ptr<global_context_t, context_deleter>;

context_ptr new_context() {
  context_ptr c(create_global_context());
  init_global_context(c.get());
  return c;
}

// Callers set only the options they need and rely on these values for the rest, so a changed
// default shows up here first.
TEST(RunContext, DefaultsOfTheConfiguration) {
  context_ptr c = new_context();
  const configuration_t& k = c->config;
  EXPECT_EQ(k.all_threads, 1);
  EXPECT_EQ(k.reads_per_chunk, 20971520);
  EXPECT_EQ(k.max_indel_length, 5);
  EXPECT_EQ(k.phred_score_format, 1);
  EXPECT_EQ(k.is_first_read_reversed, 0);
  EXPECT_EQ(k.is_second_read_reversed, 1);
  EXPECT_EQ(k.is_BAM_output, 1);
  EXPECT_EQ(k.max_mismatch_exonic_reads, 5);
  EXPECT_EQ(k.max_mismatch_junction_reads, 2);
  EXPECT_EQ(k.total_zandrels, 10);
  EXPECT_EQ(k.minimum_zandrel_for_first_read, 3);
  EXPECT_FLOAT_EQ(k.minimum_exonic_zandrel_fraction, -1.0f);
  EXPECT_EQ(k.minimum_pair_distance, 50);
  EXPECT_EQ(k.maximum_pair_distance, 600);
  EXPECT_EQ(k.maximum_intron_length, 500000u);
  EXPECT_EQ(k.high_quality_base_threshold, 500000);
  EXPECT_EQ(k.init_max_event_number, 70000);
  EXPECT_EQ(k.exon_annotation_file_type, 100);
  EXPECT_STREQ(k.exon_annotation_gene_id_column, "gene_id");
  EXPECT_STREQ(k.exon_annotation_feature_name_column, "exon");
  EXPECT_STREQ(k.first_read_file, "");
  EXPECT_EQ(k.DP_penalty_create_gap, -1);
  EXPECT_EQ(k.DP_match_score, 2);
  EXPECT_EQ(k.reassembly_key_length, 28);
  EXPECT_EQ(k.experiment_type, 0);
  EXPECT_EQ(k.entry_program_name, 0);
  EXPECT_EQ(c->input_reads.avg_read_length, 0);
  // The module slots must start out null.
  for (void* slot : c->module_contexts) EXPECT_EQ(slot, nullptr);
  EXPECT_GT(c->start_time, 0);
}

TEST(RunContext, TemporaryPrefixFollowsTheOutputDirectory) {
  // Twelve characters and the NUL.
  char unique[13];
  mac_or_rand_str(unique);
  char tail[64];
  // Rebuilds the ending the code should produce, from the same pid and the same mac_or_rand_str
  // text. It starts with a slash, so the "./" cases expect two slashes in a row.
  snprintf(tail, sizeof(tail), "/core-temp-sum-%06u-%s", static_cast<unsigned>(getpid()), unique);
  struct {
    const char* output;
    std::string prefix;
  } cases[] = {
      {"", std::string("./") + tail},
      {"out.bam", std::string("./") + tail},
      {"/out.bam", std::string("./") + tail},
      {"dir/out.bam", std::string("dir") + tail},
      {"/a/b/out.bam", std::string("/a/b") + tail},
  };
  // A bare name, an empty name and a file directly under the root all expect the current
  // directory.
  for (const auto& one : cases) {
    context_ptr c = new_context();
    snprintf(c->config.output_prefix, sizeof(c->config.output_prefix), "%s", one.output);
    EXPECT_EQ(init_core_temp_path(c.get()), 0) << one.output;
    EXPECT_EQ(std::string(c->config.temp_file_prefix), one.prefix) << one.output;
  }
}

TEST(RunContext, OutputDirectoryTooLongForTheTemporaryNamesIsRefused) {
  context_ptr c = new_context();
  // 296 characters of directory: the prefix and its ".sam" cannot fit 300 bytes.
  std::string dir(290, 'd');
  std::string output = "/" + dir + "/x.bam";
  // Makes sure the refusal comes from the length of the temporary name and not from a cut output
  // name.
  ASSERT_LT(output.size(), sizeof(c->config.output_prefix));
  snprintf(c->config.output_prefix, sizeof(c->config.output_prefix), "%s", output.c_str());
  testkit::ConsoleCapture console;
  EXPECT_EQ(init_core_temp_path(c.get()), 1);
  EXPECT_NE(console.text().find("too long"), std::string::npos);
  // A refused directory must leave no partial prefix behind.
  EXPECT_STREQ(c->config.temp_file_prefix, "");

  // The longest directory that still fits is accepted, leaving room for ".sam".
  context_ptr d = new_context();
  // 22 fixed characters, with the pid counted at six digits, and 12 from mac_or_rand_str make 34.
  size_t tail = strlen("/core-temp-sum-000000-") + 12;
  // Leaves room for the NUL, the 34 characters and ".sam"; a 300-byte field allows a directory of
  // 261.
  std::string fit(sizeof(d->config.temp_file_prefix) - 1 - tail - 4, 'e');
  snprintf(d->config.output_prefix, sizeof(d->config.output_prefix), "%s/x", fit.c_str());
  EXPECT_EQ(init_core_temp_path(d.get()), 0);
  // With ".sam" added, the name fills the field exactly up to its NUL.
  EXPECT_EQ(strlen(d->config.temp_file_prefix) + 4, sizeof(d->config.temp_file_prefix) - 1);
}

}  // namespace

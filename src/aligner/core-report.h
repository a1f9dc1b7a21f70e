// What a user sees of an aligner run besides its files: the settings box,
// the progress line and the summary box with "%s.summary"; and the header
// lines of the SAM/BAM output.
#pragma once

#include "aligner/run-context.h"
#include "foundation/zandrel.h"

// Progress tasks of show_progress.
enum : int { STEP_VOTING = 10, STEP_ITERATION_TWO = 30, STEP_ITERATION_THREE = 40 };

// Kinds and codes handed to progress_report_callback.
enum : unsigned int {
  PROGRESS_KIND_FRACTION = 10,
  PROGRESS_KIND_TOTAL = 20,
  PROGRESS_CODE_SECONDS = 900000,
  PROGRESS_CODE_KREADS = 900010,
  PROGRESS_CODE_MAPPED = 900011,
};

extern "C" {
// Called with (kind, code, value) when a host sets it; null by default and
// set by no part of the library.
typedef void (*progress_report_callback_t)(unsigned int kind, unsigned int code, unsigned int value);
extern ZANDREL_EXPORT progress_report_callback_t progress_report_callback;
}

// Prints the settings box; 0, or -1 when a mandatory setting is missing.
int print_configuration(global_context_t* global_context);
// Writes @HD, @SQ, @RG and @PG into the SAM file or the BAM writer; 0, or
// 1 when a write fails.
int write_sam_headers(global_context_t* global_context);
// Writes "%s.summary" and prints the summary box; 0, or 1 when the summary
// file cannot be written.
int show_summary(global_context_t* global_context);
// The progress line; only worker 0 (or the single worker) reports.
void show_progress(global_context_t* global_context, thread_context_t* thread_context,
                   zandrel_read_number_t current_read_number, int task);

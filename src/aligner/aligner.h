// What the other subsystems (the event modules and the entries) may use of
// the short-read aligner core.
#pragma once

#include "aligner/core-bigtable.h"
#include "aligner/run-context.h"
#include "aligner/core-input.h"
#include "aligner/core-report.h"
#include "aligner/core-types.h"
#include "aligner/vote-table.h"
#include "aligner/event-table.h"
#include "aligner/exonic-bitmap.h"
#include "aligner/location-choice.h"
#include "aligner/pair-distance.h"
#include "aligner/core-options.h"
#include "aligner/record-output.h"
#include "aligner/realign-explain.h"

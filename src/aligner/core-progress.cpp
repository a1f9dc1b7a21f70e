// The progress line of the passes and the host's progress hook.
#include "aligner/core-report.h"

extern "C" {
ZANDREL_EXPORT progress_report_callback_t progress_report_callback = nullptr;
}

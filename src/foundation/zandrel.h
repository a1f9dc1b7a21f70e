// Declarations shared by every subsystem: what the host process provides,
// the export marker of R entry points and the package's version text.
#pragma once

#include <cstdint>

// Marks a function or data symbol that R must find by name; everything else
// in the library stays hidden.
#define ZANDREL_EXPORT __attribute__((visibility("default")))

// Name-and-version text shown in the version line and under the banner.
#define ZANDREL_VERSION_TEXT "0.1.0"

// Shown in the bottom border of settings screens.
#define ZANDREL_BOX_BOTTOM_TEXT "Rzandrel " ZANDREL_VERSION_TEXT

// Provided by the host: R itself, or host/ when there is no R.
extern "C" {
void Rprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
extern uintptr_t R_CStackLimit;
}

// The text printed when a large allocation fails.
#define ZANDREL_OUT_OF_MEMORY_TEXT \
  "Out of memory. If you are using Rzandrel in R, please save your working environment and restart R. \n"

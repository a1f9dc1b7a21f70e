#!/usr/bin/env bash
# Loads the library and the bridge probe into a real R process.
set -euo pipefail
if [ "${ZANDREL_SANITIZED:-0}" = "1" ]; then echo "skipped under sanitizers"; exit 0; fi
command -v Rscript >/dev/null || { echo "Rscript missing"; exit 1; }
out=$(Rscript --vanilla "$SRC_DIR/tests/foundation/r_integration.R")
# Anything the library wrote to the process's own stdout would show here.
if [ "$out" != "R-OK" ]; then
  echo "unexpected output of the R process:"; printf '%s\n' "$out"; exit 1
fi

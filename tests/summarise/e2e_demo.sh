#!/usr/bin/env bash
# The README's demo command in a real R process: run_demo.sh itself when the
# build under test is the one it uses (as in CI after the plain build: it
# finds every package present and the library built), else the demo script
# on the library under test.
set -euo pipefail
if [ "${ZANDREL_SANITIZED:-0}" = "1" ]; then echo "skipped under sanitizers"; exit 0; fi
if [ "$(realpath -m "$BUILD_DIR")" = "$(realpath -m "$SRC_DIR/build")" ]; then
  out=$("$SRC_DIR/run_demo.sh" 2>&1) || { echo "run_demo.sh failed:"; echo "$out" | tail -20; exit 1; }
else
  out=$(Rscript --vanilla "$SRC_DIR/examples/run_demo.R" "$RZANDREL_SO" 2>&1)
fi
grep -q "genome.00.b.tab" <<<"$out" || { echo "no index was built:"; echo "$out" | tail -20; exit 1; }
grep -Eq "^\|\| +Annotation : genes\.gtf +\|\|$" <<<"$out" || {
  echo "the settings screen does not name the annotation:"; grep -F "Annotation" <<<"$out"; exit 1; }
grep -Eq "^\|\| +Mapped : 2000 \(100.0%\) +\|\|$" <<<"$out" || { echo "the bundled pairs were not all aligned:"; grep -F "Mapped" <<<"$out"; exit 1; }
grep -Eq "^ +Assigned +515$" <<<"$out" || { echo "unexpected counts:"; echo "$out" | tail -20; exit 1; }

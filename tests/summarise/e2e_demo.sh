#!/usr/bin/env bash
# The README's demo runs in a real R process and counts the bundled reads.
set -euo pipefail
if [ "${ZANDREL_SANITIZED:-0}" = "1" ]; then echo "skipped under sanitizers"; exit 0; fi
out=$(Rscript --vanilla "$SRC_DIR/examples/run_demo.R" "$RZANDREL_SO" 2>&1)
grep -q "genome.00.b.tab" <<<"$out" || { echo "no index was built:"; echo "$out" | tail -20; exit 1; }
grep -Eq "^ +Assigned +1057$" <<<"$out" || { echo "unexpected counts:"; echo "$out" | tail -20; exit 1; }

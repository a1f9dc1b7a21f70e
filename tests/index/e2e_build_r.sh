#!/usr/bin/env bash
# Builds an index from a real R process through R_buildindex_wrapper and
# checks it with the model checker; the console text must reach R.
set -euo pipefail
if [ "${ZANDREL_SANITIZED:-0}" = "1" ]; then echo "skipped under sanitizers"; exit 0; fi
command -v Rscript >/dev/null || { echo "Rscript missing"; exit 1; }
py="${PYTHON_DEBIAN:-/usr/bin/python3}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$py" "$SRC_DIR/tests/tools/make_reference_fixture.py" multi "$work/ref.fa"

cat >"$work/build.R" <<'RCODE'
args <- commandArgs(trailingOnly = TRUE)
dyn.load(Sys.getenv("RZANDREL_SO"))
joined <- paste("buildindex", "-M", "100", "-o", args[1], args[2], sep = ",")
out <- capture.output(invisible(.C("R_buildindex_wrapper", as.integer(6), joined)))
if (!any(grepl("was successfully built", out))) { cat(out, sep = "\n"); quit(status = 1) }
# A second call in the same process starts from a clean state.
out2 <- capture.output(invisible(.C("R_buildindex_wrapper", as.integer(6), joined)))
if (!any(grepl("was successfully built", out2))) { cat(out2, sep = "\n"); quit(status = 1) }
cat("R-OK\n")
RCODE
out=$(Rscript --vanilla "$work/build.R" "$work/idx" "$work/ref.fa")
if [ "$out" != "R-OK" ]; then
  echo "unexpected output of the R process:"; printf '%s\n' "$out"; exit 1
fi
"$py" "$SRC_DIR/tests/tools/index_model_check.py" --index "$work/idx" --memory 100 "$work/ref.fa"

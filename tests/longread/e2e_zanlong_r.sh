#!/usr/bin/env bash
# The long-read aligner from a real R process through R_zanlong_wrapper:
# the console text reaches R, a second call in the same process starts
# clean, and the rows equal those of the harness.
set -euo pipefail
if [ "${ZANDREL_SANITIZED:-0}" = "1" ]; then echo "skipped under sanitizers"; exit 0; fi
command -v Rscript >/dev/null || { echo "Rscript missing"; exit 1; }
py="${PYTHON_DEBIAN:-/usr/bin/python3}"
tools="$SRC_DIR/tests/tools"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$py" "$tools/zanlong_fixture.py" ref - ref.fa
"$ZANDREL" buildindex -F -B -o idx ref.fa > build.log
"$py" "$tools/zanlong_fixture.py" exact ref.fa exact.fq

cat > run.R <<'RCODE'
dyn.load(Sys.getenv("RZANDREL_SO"))
joined <- paste("zanlong", "-i", "idx", "-r", "exact.fq", "-o", "r.sam", "--SAMoutput", "-T", "3", sep = ",")
for (i in 1:2) {
  out <- capture.output(invisible(.C("R_zanlong_wrapper", as.integer(10), joined)))
  if (!any(grepl("Mapped reads: 24 \\(100.0%\\)", out))) { cat(out, sep = "\n"); quit(status = 1) }
}
cat("R-OK\n")
RCODE
out=$(Rscript --vanilla run.R)
[ "$out" = "R-OK" ] || { printf '%s\n' "$out"; exit 1; }
"$ZANDREL" zanlong -i idx -r exact.fq -o h.sam --SAMoutput > h.log
"$py" "$tools/zanlong_check.py" rowset r.sam > r.rows
"$py" "$tools/zanlong_check.py" rowset h.sam > h.rows
cmp r.rows h.rows
"$py" "$tools/zanlong_check.py" exact r.sam

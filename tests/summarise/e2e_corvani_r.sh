#!/usr/bin/env bash
# From R, R_readSummary_wrapper gives the same table as the command line
# (which adds a program line).
set -euo pipefail
if [ "${ZANDREL_SANITIZED:-0}" = "1" ]; then echo "skipped under sanitizers"; exit 0; fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$PYTHON_DEBIAN" "$SRC_DIR/tests/tools/corvani_fixture.py" "$work" --se 5000 --pe 10 >/dev/null
samtools view -b -o "$work/se.bam" "$work/se.sam"
"$ZANDREL" corvani -a "$work/genes.gtf" -o "$work/cli.txt" -T 2 "$work/se.bam" >/dev/null
# The 56 slots; a slot that means "none" holds a blank, never an empty field.
slots=("readSummary" "$work/genes.gtf" "$work/se.bam" "$work/r.txt" 0 50 600 1 0 1 2 1 0 0 0 0 0 exon gene_id 0 0
       " " " " 0 14 0 0 1 0 0 " " 0 0 0 0 fr 0 " " 10 0 0 "<use output directory>" 0 0 0 0 0 0 -1 -1 0 " " " " " "
       upstream 0)
joined=$(IFS=,; echo "${slots[*]}")
Rscript --vanilla -e "
  dyn.load(Sys.getenv('RZANDREL_SO'))
  out <- capture.output(invisible(.C('R_readSummary_wrapper', as.integer(${#slots[@]}), '$joined')))
  if (!any(grepl('Total alignments', out))) { print(out); quit(status = 1) }" >/dev/null
diff <(grep -v '^#' "$work/cli.txt") "$work/r.txt"
diff <(tail -n +1 "$work/cli.txt.summary") "$work/r.txt.summary"

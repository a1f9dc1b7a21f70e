#!/usr/bin/env bash
# plovena against bedtools merge -s per gene, chromosome and strand.
set -euo pipefail
. "$SRC_DIR/tests/tools/tools_e2e_scratch.sh"
"$py" "$SRC_DIR/tests/tools/tools_make_gtf.py" a.gtf
mkdir run && cd run
"$ZANDREL" plovena -a ../a.gtf -o flat.saf > ../log.txt
[ "$(ls)" = "flat.saf" ] || { echo "left in the folder: $(ls)"; exit 1; }
cd ..
grep -q "^Finished.$" log.txt
"$py" "$SRC_DIR/tests/tools/check_merged_intervals.py" plovena a.gtf run/flat.saf > /dev/null
# Another feature type and attribute, through gzip.
sed 's/\tCDS\t/\tcds\t/; s/gene_id/locus/g' a.gtf | gzip -c > b.gtf.gz
"$ZANDREL" plovena -a b.gtf.gz -o cds.saf -t cds -g locus > /dev/null
[ "$(wc -l < cds.saf)" -gt 100 ]
# No feature of the type: the error, and an output with nothing in it.
if "$ZANDREL" plovena -a a.gtf -o none.saf -t nothing > none.log; then exit 1; fi
grep -q "ERROR: No 'nothing' feature was found in the GTF file. (the 'gene_id' attribute is required)" none.log
[ -e none.saf ] && [ ! -s none.saf ]
# Missing names, unknown options, unreadable input and the input as output.
if "$ZANDREL" plovena -o x.saf > a.log; then exit 1; fi
grep -q "Error: no input file is specified." a.log
if "$ZANDREL" plovena -a a.gtf > o.log; then exit 1; fi
grep -q "Error: no output file is specified." o.log
if "$ZANDREL" plovena -v > v.log; then exit 1; fi
grep -q "Usage:" v.log
if "$ZANDREL" plovena -a missing.gtf -o m.saf > m.log; then exit 1; fi
grep -q "ERROR: Unable to open the GTF file." m.log
cp a.gtf same.gtf
if "$ZANDREL" plovena -a same.gtf -o ./same.gtf > s.log; then exit 1; fi
cmp a.gtf same.gtf
echo "plovena ok"

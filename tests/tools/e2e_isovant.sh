#!/usr/bin/env bash
# isovant against a python set model of the exonic bases of each transcript.
set -euo pipefail
. "$SRC_DIR/tests/tools/tools_e2e_scratch.sh"
"$py" "$SRC_DIR/tests/tools/tools_make_gtf.py" a.gtf --genes 600
mkdir run && cd run
"$ZANDREL" isovant -a ../a.gtf -o iso.txt -h > ../log.txt
[ "$(ls)" = "iso.txt" ] || { echo "left in the folder: $(ls)"; exit 1; }
cd ..
grep -q "^./isovant -a <GTF_file>" log.txt
grep -q "^All finished.$" log.txt
"$py" "$SRC_DIR/tests/tools/isovant_model.py" a.gtf run/iso.txt > /dev/null
# Small cases with known answers.
row() { printf 'chr1\ts\texon\t%s\t%s\t.\t%s\t.\tgene_id "%s"; transcript_id "%s";\n' "$@"; }
{ row 1 100 + A A1; row 51 150 + A A2
  row 1 100 + B B1; row 1 100 + B B2
  row 1 100 + C C1; row 101 200 + C C1
  row 10 19 + D D1; row 10 19 - D D1; row 10 14 - D D2; } > small.gtf
"$ZANDREL" isovant -a small.gtf -o small.txt > /dev/null
sort small.txt > got.txt
printf 'A\tA1\t50\t100\nA\tA2\t50\t100\nB\tB1\t0\t100\nB\tB2\t0\t100\nC\tC1\t200\t200\nD\tD1\t15\t20\nD\tD2\t0\t5\nGene_ID\tTranscript_ID\tUnique_Bases\tAll_Bases\n' | diff - got.txt
"$py" "$SRC_DIR/tests/tools/isovant_model.py" small.gtf small.txt > /dev/null
# Missing names and an empty load give status 1 and write nothing.
if "$ZANDREL" isovant -a a.gtf > m.log; then exit 1; fi
grep -q "The GTF file name and the output file name must be specified." m.log
if "$ZANDREL" isovant -a a.gtf -o none.txt -f nothing > n.log; then exit 1; fi
[ ! -e none.txt ]
if "$ZANDREL" isovant -a missing.gtf -o none.txt > n.log; then exit 1; fi
[ ! -e none.txt ]
echo "isovant ok"

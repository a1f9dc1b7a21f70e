#!/usr/bin/env bash
# sam2bed against bedtools bamtobed columns and the fixed-length interval.
set -euo pipefail
. "$SRC_DIR/tests/tools/tools_e2e_scratch.sh"
"$py" "$SRC_DIR/tests/tools/tools_make_sam.py" t.sam
samtools view -b -o t.bam t.sam
mkdir run && cd run
"$ZANDREL" sam2bed sam2bed 75 ../t.sam out.bed > /dev/null
[ "$(ls)" = "out.bed" ] || { echo "left in the folder: $(ls)"; exit 1; }
cd ..
"$py" "$SRC_DIR/tests/tools/check_sam2bed.py" t.sam t.bam run/out.bed 75 > /dev/null
# POS 100, length 50, FLAG 16, MAPQ 30 on chr1, and lines that give nothing.
printf '@SQ\tSN:chr1\tLN:1000\nr\t16\tchr1\t100\t30\t10S40M\t*\t0\t0\t*\t*\nu\t4\t*\t0\t0\t*\t*\t0\t0\t*\t*\nshort\t0\n' > one.sam
"$ZANDREL" sam2bed x 50 one.sam one.bed > one.log
printf 'chr1\t99\t149\t.\t30\t-\n' | diff - one.bed
grep -q "1 lines with fewer than five columns" one.log
# Missing arguments and unreadable files are reported and fail.
if "$ZANDREL" sam2bed x 50 > args.log; then exit 1; fi
grep -q ERROR args.log
if "$ZANDREL" sam2bed x 50 missing.sam x.bed > miss.log; then exit 1; fi
grep -q "unable to open the input file 'missing.sam'" miss.log
[ ! -e x.bed ]
if "$ZANDREL" sam2bed x 50 t.sam no/such/dir.bed > dir.log; then exit 1; fi
grep -q "unable to open the output file" dir.log
before=$(md5sum < t.sam)
if "$ZANDREL" sam2bed x 50 t.sam ./t.sam > same.log; then exit 1; fi
[ "$(md5sum < t.sam)" = "$before" ]
echo "sam2bed ok"

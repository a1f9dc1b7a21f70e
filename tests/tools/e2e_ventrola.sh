#!/usr/bin/env bash
# ventrola against a model of its sampling, over FASTQ, gzip FASTQ, SAM and
# BAM with each end selection, including inputs with fewer reads than wanted.
set -euo pipefail
. "$SRC_DIR/tests/tools/tools_e2e_scratch.sh"
model="$SRC_DIR/tests/tools/ventrola_model.py"
"$py" "$SRC_DIR/tests/tools/tools_make_sam.py" t.sam
samtools view -b -o t.bam t.sam
"$py" - <<'PY'
import random
r = random.Random(3)
with open("r.fq", "w") as f:
    for i in range(25000):
        n = r.randint(1, 60)
        f.write("@r%d\n%s\n+\n%s\n" % (i, "A" * n, "".join(chr(35 + r.randint(0, 40)) for _ in range(n))))
        if i % 1000 == 0:
            f.write("\n")
with open("small.fq", "w") as f:
    for i in range(150):
        f.write("@s%d\nACG\n+\n%s\n" % (i, chr(64 + i % 40) * 3))
PY
gzip -c r.fq > r.fq.gz
check() {  # input kind end n offset options...
  local input=$1 kind=$2 end=$3 n=$4 offset=$5; shift 5
  mkdir run && cd run
  "$ZANDREL" ventrola -i "../$input" -o scores.txt -n "$n" "$@" > log.txt
  [ "$(ls)" = "$(printf 'log.txt\nscores.txt')" ] || { echo "left in the folder: $(ls)"; exit 1; }
  cd ..
  "$py" "$model" "$input" "$kind" "$end" "$n" "$offset" > want.txt
  diff -q want.txt run/scores.txt > /dev/null || { echo "differs: $input $kind $end $n $*"; exit 1; }
  grep -q "Quality scores for $(wc -l < want.txt) reads" run/log.txt
  rm -r run
}
check r.fq fastq first 10000 33
[ "$(wc -l < want.txt)" = 10000 ]
check r.fq.gz gzfastq first 777 33 --gzFASTQinput
check small.fq fastq first 200 64 -P 64
[ "$(wc -l < want.txt)" = 150 ]
check t.sam sam first 300 33 --SAMinput
check t.bam bam second 250 33 -9 --second-end
check t.bam bam both 5000 33 --BAMinput --both-ends
check t.sam sam both 100000 33 -8 --both-ends

# QUAL "*" is the single score 9; "!" at offset 33 warns.
printf '@SQ\tSN:c\tLN:100\nr\t0\tc\t1\t60\t3M\t*\t0\t0\tACG\t*\nq\t0\tc\t1\t60\t3M\t*\t0\t0\tACG\t!!I\n' > star.sam
"$ZANDREL" ventrola -i star.sam -o star.txt --SAMinput > star.log
printf '9\n0,0,40\n' | diff - star.txt
grep -q "Warning: the Phred score offset (33) seems wrong : 0." star.log
# Second ends of single-end data: the empty-input warning.
"$ZANDREL" ventrola -i star.sam -o none.txt --SAMinput --second-end > none.log
grep -q "Warning: the input file is empty, or it does not contain any second-end read." none.log
# -n of 0 or less and a broken FASTQ are refused.
for n in 0 -5 x; do
  if "$ZANDREL" ventrola -i r.fq -o bad.txt -n "$n" > bad.log; then echo "-n $n accepted"; exit 1; fi
done
printf '@a\nAC\n-\nII\n' > broken.fq
if "$ZANDREL" ventrola -i broken.fq -o broken.txt > broken.log; then echo "broken FASTQ accepted"; exit 1; fi
grep -q "ERROR: The input fastq file has a wrong format!" broken.log
head -c 20000 r.fq.gz > cut.fq.gz
if "$ZANDREL" ventrola -i cut.fq.gz -o cut.txt --gzFASTQinput > cut.log; then echo "truncated gzip accepted"; exit 1; fi
grep -q "is damaged or truncated" cut.log
echo "ventrola ok"

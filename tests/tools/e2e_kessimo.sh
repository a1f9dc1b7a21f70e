#!/usr/bin/env bash
# kessimo against a model of its rule, with odd record lines, a line longer
# than any line buffer, more reads than the given maximum and a separate
# temporary folder; every run leaves only its output.
set -euo pipefail
. "$SRC_DIR/tests/tools/tools_e2e_scratch.sh"
"$py" "$SRC_DIR/tests/tools/tools_make_sam.py" t.sam
"$py" - <<'PY'
lines = open("t.sam").read().splitlines()
head = [l for l in lines if l.startswith("@")]
body = [l for l in lines if not l.startswith("@")]
odd = []
# Names beginning with characters a SAM name may start with, at a crowded
# position and elsewhere; a blank line; a record longer than any buffer.
for k, c in enumerate("*!#+"):
    for j in range(3):
        odd.append("%sodd%d_%d\t0\tchr1\t777\t60\t5M\t*\t0\t0\tACGTA\tIIIII" % (c, k, j))
    odd.append("%slone%d\t16\tchr1\t%d\t60\t5M\t*\t0\t0\tACGTA\tIIIII" % (c, k, 900 + k))
odd.append("")
odd.append("long1\t0\tchr2\t5000\t60\t5M\t*\t0\t0\tACGTA\tIIIII\tXX:Z:" + "A" * 300000)
odd.append("long2\t0\tchr1\t40000\t60\t5M\t*\t0\t0\tACGTA\tIIIII\tXX:Z:" + "C" * 300000)
mid = len(body) // 2
body = body[:mid] + odd[:9] + body[mid:] + odd[9:]
open("odd.sam", "w").write("\n".join(head + body) + "\n")
PY
for cutoff in 10 12 3; do
  "$py" "$SRC_DIR/tests/tools/kessimo_model.py" odd.sam "$cutoff" > want.sam
  mkdir run && cd run
  "$ZANDREL" kessimo -i ../odd.sam -o out.sam -r "$cutoff" > ../log.txt
  [ "$(ls)" = "out.sam" ] || { echo "left in the folder: $(ls)"; exit 1; }
  cd ..
  cmp want.sam run/out.sam || { echo "cutoff $cutoff differs from the model"; exit 1; }
  rm -r run
done
grep -q "^Finished.$" log.txt
# Ten reads at one position go, nine stay (groups of 9 to 14 in the fixture).
"$py" "$SRC_DIR/tests/tools/kessimo_model.py" t.sam 10 > want10.sam
mkdir tmp
"$ZANDREL" kessimo -i t.sam -o small-max.sam -c 100 -t tmp > /dev/null
cmp want10.sam small-max.sam
[ -z "$(ls tmp)" ]
[ "$(grep -c '^d00_' small-max.sam)" = 9 ] && [ "$(grep -c '^d01_' small-max.sam)" = 0 ]
# 65,536 starts at one position (a 16-bit count would wrap to 0) and starts
# on the last base of a block.
"$py" - <<'PY'
with open("crowd.sam", "w") as f:
    f.write("@SQ\tSN:c\tLN:30000000\n")
    for i in range(65536):
        f.write("a%d\t0\tc\t100\t0\t1M\t*\t0\t0\tA\tI\n" % i)
    for i in range(10):
        f.write("e%d\t0\tc\t15000000\t0\t1M\t*\t0\t0\tA\tI\n" % i)
    f.write("kept\t0\tc\t15000001\t0\t1M\t*\t0\t0\tA\tI\n")
PY
"$ZANDREL" kessimo -i crowd.sam -o crowd-out.sam > /dev/null
printf '@SQ\tSN:c\tLN:30000000\nkept\t0\tc\t15000001\t0\t1M\t*\t0\t0\tA\tI\n' | cmp - crowd-out.sam
# Failures: a missing input, the input as output, an unwritable output.
if "$ZANDREL" kessimo -i missing.sam -o x.sam > m.log; then exit 1; fi
[ ! -e x.sam ]
cp t.sam same.sam
if "$ZANDREL" kessimo -i same.sam -o ./same.sam > s.log; then exit 1; fi
cmp t.sam same.sam
if "$ZANDREL" kessimo -i t.sam -o no/dir/x.sam > d.log; then exit 1; fi
grep -q "Unable to open the output file, 'no/dir/x.sam'." d.log
[ -z "$(ls | grep temp-delrep || true)" ]
echo "kessimo ok"

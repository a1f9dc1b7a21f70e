#!/usr/bin/env bash
# Whole runs of the read aligner on a small random genome with simulated
# pairs: records written once per read end in input order at any thread
# count, SAM and BAM alike, a sorted BAM that samtools indexes, counts that
# agree with the summary; and every failure ends with status 1, a message,
# no output and no temporary file, within a time limit.
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "FAIL: $*"; exit 1; }
Z="$ZANDREL"
run() { timeout 300 "$Z" "$@"; }

python3 - <<'EOF'
import random
random.seed(11)
g = ''.join(random.choice('ACGT') for _ in range(150000))
h = ''.join(random.choice('ACGT') for _ in range(60000))
with open('ref.fa', 'w') as f:
    for name, s in (('chrA', g), ('chrB', h)):
        f.write('>' + name + '\n' + '\n'.join(s[i:i + 60] for i in range(0, len(s), 60)) + '\n')
# A second copy of chrA 50,000-52,000 at the end of chrC, and exact pairs from it.
dup = g[50000:52000]
c = ''.join(random.choice('ACGT') for _ in range(30000)) + dup
with open('dup.fa', 'w') as f:
    for name, s in (('chrA', g), ('chrC', c)):
        f.write('>' + name + '\n' + '\n'.join(s[i:i + 60] for i in range(0, len(s), 60)) + '\n')
comp = {'A': 'T', 'C': 'G', 'G': 'C', 'T': 'A'}
with open('d1.fq', 'w') as f1, open('d2.fq', 'w') as f2:
    for k, i in enumerate(range(200, 1500, 40)):
        r1 = dup[i:i + 100]
        r2 = ''.join(comp[b] for b in reversed(dup[i + 200:i + 300]))
        f1.write('@dup%d\n%s\n+\n%s\n' % (k, r1, 'I' * 100))
        f2.write('@dup%d\n%s\n+\n%s\n' % (k, r2, 'I' * 100))
EOF
run buildindex -o idx ref.fa >/dev/null 2>&1 || fail "index build"
dwgsim -N 1500 -1 100 -2 100 -e 0.005 -E 0.005 -r 0.001 -R 0.15 -z 13 ref.fa sim >/dev/null 2>&1 || fail dwgsim
zcat sim.bwa.read1.fastq.gz >r1.fq
zcat sim.bwa.read2.fastq.gz >r2.fq
reads=$(($(wc -l <r1.fq) / 4))

records() { samtools view "$1" | cut -f 1-11; }
no_temp_left() { ! ls "$1" | grep -q 'core-temp' || fail "temporary file left in $1: $(ls "$1")"; }

# -T 1 and -T 8 SAM give the same records in input order.
for t in 1 8; do
  run align -t 1 -i idx -r r1.fq -R r2.fq -o t$t.sam --SAMoutput -T $t >t$t.log 2>&1 || fail "-T $t run: $(tail -5 t$t.log)"
  grep -q "Completed successfully" t$t.log || fail "no success line at -T $t"
done
cmp <(records t1.sam) <(records t8.sam) >/dev/null || fail "-T 1 and -T 8 records differ"
[ "$(samtools view -c t1.sam)" -eq $((2 * reads)) ] || fail "not one record per read end"
cmp <(samtools view t1.sam | awk 'NR % 2 == 1 {print $1}') <(awk 'NR % 4 == 1 {sub(/^@/, ""); sub(/\/1$/, ""); print $1}' r1.fq) >/dev/null ||
  fail "records are not in input order"

# BAM (threaded, unordered) holds the same records; flagstat agrees with the summary.
run align -t 1 -i idx -r r1.fq -R r2.fq -o t8.bam -T 8 >b.log 2>&1 || fail "BAM run"
samtools quickcheck t8.bam || fail "quickcheck"
cmp <(records t1.sam | sort) <(records t8.bam | sort) >/dev/null || fail "SAM and BAM records differ"
total=$(samtools flagstat t8.bam | awk 'NR == 1 {print $1}')
[ "$total" -eq $((2 * reads)) ] || fail "flagstat total $total"
grep -q "Total fragments : $reads" b.log || fail "summary fragments differ from the input"
mapped=$(samtools view -F 0x904 t8.bam | cut -f 1 | sort -u | wc -l)
summary_mapped=$(awk '$2 == "Mapped" {print $4; exit}' b.log)
[ "$summary_mapped" -eq "$mapped" ] || fail "mapped fragments $mapped vs summary $summary_mapped"

# Single-end reads: one record each, the same at 1 and 6 threads.
run align -t 1 -i idx -r r1.fq -o se1.sam --SAMoutput -T 1 >/dev/null 2>&1 || fail "single-end run"
run align -t 1 -i idx -r r1.fq -o se6.sam --SAMoutput -T 6 >/dev/null 2>&1 || fail "single-end threaded run"
[ "$(samtools view -c se1.sam)" -eq "$reads" ] || fail "single-end records"
[ "$(samtools view -c -F 4 se1.sam)" -gt $((reads * 9 / 10)) ] || fail "single-end reads placed: $(samtools view -c -F 4 se1.sam)"
cmp <(records se1.sam) <(records se6.sam) >/dev/null || fail "single-end -T 1 and -T 6 differ"

# The junction aligner runs the same road.
run junction -i idx -r r1.fq -R r2.fq -o j.bam -T 4 >j.log 2>&1 || fail "junction run: $(tail -5 j.log)"
samtools quickcheck j.bam || fail "junction BAM"
[ "$(samtools view -c j.bam)" -eq $((2 * reads)) ] || fail "junction records"
[ "$(samtools view -c -F 4 j.bam)" -gt $((reads)) ] || fail "junction aligner placed too few reads"

# Gzip FASTQ gives the records of plain FASTQ.
run align -t 1 -i idx -r sim.bwa.read1.fastq.gz -R sim.bwa.read2.fastq.gz -o gz.sam --SAMoutput -T 4 >/dev/null 2>&1 || fail "gzip run"
cmp <(records t1.sam) <(records gz.sam) >/dev/null || fail "gzip and plain FASTQ records differ"

# BAM that keeps the input order, written by turns from several workers.
run align -t 1 -i idx -r r1.fq -R r2.fq -o order.bam -T 3 --keepReadOrder >/dev/null 2>&1 || fail "ordered BAM run"
cmp <(records t1.sam) <(records order.bam) >/dev/null || fail "ordered BAM differs from -T 1 SAM"

# Sorted BAM with its index.
run align -t 1 -i idx -r r1.fq -R r2.fq -o s.bam --sortReadsByCoordinates -T 4 >/dev/null 2>&1 || fail "sorted run"
[ -s s.bam.bai ] || fail "no .bai"
cp s.bam own.bam && cp s.bam.bai own.bam.bai
samtools index s.bam || fail "samtools index refused the sorted BAM"
for region in chrA chrA:1000-50000 chrB:1-100 chrB; do
  [ "$(samtools view -c own.bam "$region")" -eq "$(samtools view -c s.bam "$region")" ] || fail "region $region differs"
done
no_temp_left .

# Reads of an exactly duplicated segment: unmapped by default; with
# --multiMapping -B 2 both copies, NH 2, HI 1 and 2, MAPQ 0, 0x100 on the second.
run buildindex -o dupidx dup.fa >/dev/null 2>&1 || fail "duplicate index build"
run align -t 1 -i dupidx -r d1.fq -R d2.fq -o dup.sam --SAMoutput >/dev/null 2>&1 || fail "duplicate run"
[ "$(samtools view -c -F 4 dup.sam)" -eq 0 ] || fail "multi-mapping reads were placed by default"
run align -t 1 -i dupidx -r d1.fq -R d2.fq -o dupm.sam --SAMoutput --multiMapping -B 2 >/dev/null 2>&1 || fail "multi run"
pairs=$(($(wc -l <d1.fq) / 4))
[ "$(samtools view -c dupm.sam)" -eq $((4 * pairs)) ] || fail "not two locations per read end"
samtools view dupm.sam | awk '
  { nh = hi = ""; for (i = 12; i <= NF; i++) { if ($i ~ /^NH:i:/) nh = substr($i, 6); if ($i ~ /^HI:i:/) hi = substr($i, 6) } }
  nh != 2 || $5 != 0 || (hi == 1 && int($2 / 256) % 2) || (hi == 2 && !(int($2 / 256) % 2)) || (hi != 1 && hi != 2) { bad++ }
  END { exit bad > 0 }' || fail "NH/HI/MAPQ/secondary flags of multi-mapping reads"

# BAM input gives the records of FASTQ input.
samtools import -1 r1.fq -2 r2.fq -o in.bam 2>/dev/null || fail "samtools import"
run align -t 1 -i idx -r in.bam --BAMinput -o fromb.sam --SAMoutput -T 4 >/dev/null 2>&1 || fail "BAM input run"
cmp <(records t1.sam | cut -f 2-11) <(records fromb.sam | cut -f 2-11) >/dev/null || fail "BAM input records differ"

# From R, the same records as from the harness.
if [ "${ZANDREL_SANITIZED:-0}" != "1" ]; then
  Rscript --vanilla -e 'args <- commandArgs(trailingOnly = TRUE); dyn.load(args[1]);
    a <- c("align", "-t", "1", "-i", "idx", "-r", "r1.fq", "-R", "r2.fq", "-o", "fromr.sam", "--SAMoutput", "-T", "4");
    invisible(.C("R_align_wrapper", length(a), paste(a, collapse = ",")))' "$RZANDREL_SO" >r.log 2>&1 || fail "R run: $(tail -5 r.log)"
  cmp <(records t1.sam) <(records fromr.sam) >/dev/null || fail "records from R differ"
fi

# Failure paths.
expect_fail() {
  local what=$1 pattern=$2
  shift 2
  set +e
  out=$(timeout 120 "$Z" "$@" 2>&1)
  rc=$?
  set -e
  [ $rc -eq 1 ] || fail "$what: status $rc"
  grep -qi -- "$pattern" <<<"$out" || fail "$what: no message matching '$pattern': $(tail -5 <<<"$out")"
  grep -q "Completed successfully" <<<"$out" && fail "$what: reported success"
  return 0
}
head -n 400 r2.fq >short2.fq
expect_fail "unequal mates" "different amounts of reads" align -t 1 -i idx -r r1.fq -R short2.fq -o u.bam
[ ! -e u.bam ] || fail "output left after unequal mates"
expect_fail "unequal mates, ordered SAM at -T 8" "different amounts of reads" align -t 1 -i idx -r r1.fq -R short2.fq -o u.sam --SAMoutput -T 8
expect_fail "unequal mates, ordered BAM" "different amounts of reads" align -t 1 -i idx -r r1.fq -R short2.fq -o u.bam --keepReadOrder -T 5
[ ! -e u.sam ] && [ ! -e u.bam ] || fail "output left after unequal mates"
# An index claiming more than 100 blocks: counting stops at the 100 slots
# and the empty blocks fail to load.
mkdir many && cp idx.* many/
for n in $(seq 1 100); do b=$(printf %02d "$n"); : >"many/idx.$b.b.tab"; : >"many/idx.$b.b.array"; done
expect_fail "index of over 100 blocks" "" align -t 1 -i many/idx -r r1.fq -R r2.fq -o many.bam -T 2
[ ! -e many.bam ] || fail "output left after a broken index"
expect_fail "missing index" "Unable top open index" align -t 1 -i nothere -r r1.fq -R r2.fq -o m.bam
mkdir cut && cp idx.* cut/ && head -c 20000 idx.00.b.tab >cut/idx.00.b.tab
expect_fail "truncated index" "error\|index" align -t 1 -i cut/idx -r r1.fq -R r2.fq -o c.bam
[ ! -e c.bam ] || fail "output left after a truncated index"
expect_fail "-t 2" "" align -t 2 -i idx -r r1.fq -R r2.fq -o x.bam
expect_fail "-T over the limit" "" align -t 1 -T 99 -i idx -r r1.fq -R r2.fq -o x.bam
expect_fail "missing -o" "-o" align -t 1 -i idx -r r1.fq -R r2.fq
mkdir ro && chmod 500 ro
if [ "$(id -u)" != 0 ]; then
  expect_fail "unwritable directory" "Unable to open" align -t 1 -i idx -r r1.fq -R r2.fq -o ro/x.bam
fi
expect_fail "unwritable path" "Unable to open" align -t 1 -i idx -r r1.fq -R r2.fq -o nodir/x.bam
. "$SRC_DIR/tests/testkit/full_device.sh"
if make_full_device full; then
  expect_fail "full disk, BAM" "cannot finish the BAM" align -t 1 -i idx -r r1.fq -R r2.fq -o full -T 4
  expect_fail "full disk, SAM" "cannot finish the SAM" align -t 1 -i idx -r r1.fq -R r2.fq -o full --SAMoutput -T 4
  [ -c full ] || fail "the device named as output was removed"
fi
head -n 1001 r1.fq >cut1.fq && head -n 1000 r2.fq >cut2.fq
expect_fail "read file ending mid-record" "middle of a read" align -t 1 -i idx -r cut1.fq -R cut2.fq -o mid.sam --SAMoutput -T 4
[ ! -e mid.sam ] || fail "output left after a cut read file"
head -n 1001 r1.fq >cut1s.fq
expect_fail "single-end read file ending mid-record" "middle of a read" align -t 1 -i idx -r cut1s.fq -o mid1.bam --sortReadsByCoordinates -T 4
[ ! -e mid1.bam ] && [ ! -e mid1.bam.bai ] || fail "sorted output left after a cut read file"
ls | grep -q sortedbin && fail "sort bins left"
no_temp_left .
echo ok

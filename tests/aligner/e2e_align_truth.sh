#!/usr/bin/env bash
# The read aligner on 3 Mb of the real genome with seeded simulated pairs
# (errors, SNPs, indels): a BAM samtools accepts, flagstat counts equal to
# the summary, placement accuracy close to bwa mem's on the same reads, NM
# values samtools calmd agrees with, no I or D in the ends drawn without an
# error or a variant, and only the MAPQ values the records can carry.
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "FAIL: $*"; exit 1; }
shared=${ZANDREL_SHARED_DATA:-$SRC_DIR/../shared/data}
genome="$shared/ce2chrX.fa.gz"
# The generated-reference truth test (e2e_aligners_truth.sh) covers machines without it.
[ -s "$genome" ] || { echo "skipped: no genome at $genome"; exit 0; }

zcat "$genome" | python3 -c "
import sys
seq = ''.join(l.strip() for l in sys.stdin if not l.startswith('>'))
s = seq[2000000:5000000]
open('ref.fa', 'w').write('>chrX\n' + '\n'.join(s[i:i + 60] for i in range(0, len(s), 60)) + '\n')
"
timeout 600 "$ZANDREL" buildindex -o idx ref.fa >/dev/null 2>&1 || fail "index build"
dwgsim -N 10000 -1 100 -2 100 -e 0.005 -E 0.005 -r 0.001 -R 0.15 -y 0 -z 42 ref.fa sim >/dev/null 2>&1 || fail dwgsim
timeout 600 "$ZANDREL" align -t 1 -i idx -r sim.bwa.read1.fastq.gz -R sim.bwa.read2.fastq.gz -o z.bam -T 4 >z.log 2>&1 ||
  fail "align: $(tail -5 z.log)"
samtools quickcheck z.bam || fail quickcheck

# flagstat against the summary.
box() { awk -v k="$1" -F' : ' '{gsub(/^\|\| +/, "", $1)} $1 == k {split($2, a, " "); print a[1]; exit}' z.log; }
flag=$(samtools flagstat z.bam)
line() { awk -v k="$1" 'index($0, k) {print $1; exit}' <<<"$flag"; }
fragments=$(box "Total fragments")
[ "$(line "in total")" -eq $((2 * fragments)) ] || fail "total records vs fragments $fragments"
[ "$(line "properly paired")" -eq $((2 * $(box "Correctly paired"))) ] || fail "properly paired vs summary"
[ "$(line "singletons")" -eq "$(box "Only one end mapped")" ] || fail "singletons vs summary"
mapped=$(box "Mapped")
[ "$(line "primary mapped")" -eq $((2 * mapped - $(box "Only one end mapped"))) ] || fail "mapped records vs summary"

# Placement against the simulator's truth, beside bwa mem on the same reads.
bwa index ref.fa >/dev/null 2>&1
bwa mem -t 4 ref.fa sim.bwa.read1.fastq.gz sim.bwa.read2.fastq.gz 2>/dev/null | samtools view -b -o bwa.bam
cat >acc.py <<'EOF'
import re, subprocess, sys
def accuracy(bam):
    ok = total = 0
    out = subprocess.run(['samtools', 'view', '-F', '0x900', bam], capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        f = line.split('\t')
        total += 1
        if int(f[1]) & 4:
            continue
        name = f[0].split('_')
        pos = int(f[3])
        clip = re.match(r'^(\d+)S', f[5])
        if clip:
            pos -= int(clip.group(1))
        if f[2] == name[0] and min(abs(pos - int(name[1])), abs(pos - int(name[2]))) <= 5:
            ok += 1
    return ok / total
print(accuracy(sys.argv[1]), accuracy(sys.argv[2]))
EOF
read -r own peer < <(python3 acc.py z.bam bwa.bam)
echo "placed within 5 bases: own $own, bwa mem $peer"
# Reads whose indel no discovery has yet found stay unmapped: the margin.
python3 -c "import sys; sys.exit(0 if $own >= $peer - 0.03 else 1)" || fail "accuracy $own too far below bwa mem's $peer"

# Ends the simulator drew without an error, a SNP or an indel (its name
# counts them per end: errors:SNPs:indels) match the reference as they are:
# none is written with an I or a D.
samtools view -F 0x904 z.bam | awk -F'\t' '{n = split($1, f, "_"); e = int($2 / 64) % 2 ? f[n - 2] : f[n - 1]}
  e == "0:0:0" && $6 ~ /[ID]/ {print $1, $2, $4, $6}' >clean-with-indel.txt
[ ! -s clean-with-indel.txt ] || fail "error-free ends written with an indel: $(head -3 clean-with-indel.txt)"

# NM as samtools calmd computes it.
nm() { samtools view -F 4 "$1" | awk '{for (i = 12; i <= NF; i++) if ($i ~ /^NM:i:/) print $1, $2, $i}'; }
samtools calmd -b z.bam ref.fa >calmd.bam 2>/dev/null
cmp <(nm z.bam) <(nm calmd.bam) >/dev/null || fail "NM values differ from calmd's: $(diff <(nm z.bam) <(nm calmd.bam) | head -3)"
[ "$(nm z.bam | wc -l)" -eq "$(line "primary mapped")" ] || fail "a mapped record without NM"

# MAPQ: 0, or 40 divided by a whole number.
allowed=$(python3 -c "print(' '.join(sorted({str(40 // k) for k in range(1, 41)} | {'0'})))")
for q in $(samtools view z.bam | cut -f 5 | sort -u); do
  grep -qw "$q" <<<"$allowed" || fail "MAPQ $q"
done
echo ok

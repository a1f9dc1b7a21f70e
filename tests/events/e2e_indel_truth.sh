#!/usr/bin/env bash
# Planted 1-16 base indels in 200 kb of the real genome (a seeded random
# sequence where the genome is absent), read pairs drawn from the edited
# genome with a few substitution errors: after normalisation the indel VCF
# finds the planted indels with few false calls; bcftools reads it without a
# warning; DP >= SR and QUAL follows SR on every row; 1 and 4 threads give
# the same report.  The same with runs of one base and (GA)n and (CA)n
# repeats set into the sequence every 2 kb: no call of 3 reads or more lies
# further than a read's length from a planted indel, and error-free pairs
# drawn from the reference itself are written without an I or a D and make
# no indel row.  A report on a full disk fails the run.
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "FAIL: $*"; exit 1; }
Z="$ZANDREL"
data="${ZANDREL_SHARED_DATA:-$SRC_DIR/../shared/data}"
genome="$data/ce2chrX.fa.gz"
[ -r "$genome" ] || genome=

# make_fixture REPEATS: ref.fa, truth.vcf, r1/r2.fq (planted) and, with
# repeats, c1/c2.fq (error-free pairs of ref.fa) in the current folder.
make_fixture() {
  python3 - "$genome" "$1" <<'EOF'
import gzip, random, sys
random.seed(5)
if sys.argv[1]:
    seq, total = [], 0
    with gzip.open(sys.argv[1], 'rt') as f:
        for line in f:
            if line.startswith('>'):
                continue
            seq.append(line.strip().upper()); total += len(seq[-1])
            if total > 2200000:
                break
    ref = ''.join(seq)[2000000:2200000].replace('N', 'A')
else:
    ref = ''.join(random.choice('ACGT') for _ in range(200000))
with_repeats = sys.argv[2] == '1'
if with_repeats:
    # Stretches where a read's start or end can be shifted at no cost.
    repeats = ['T' * 32, 'G' * 26, 'A' * 20, 'GA' * 15, 'CA' * 12, 'C' * 17, 'AG' * 20]
    pieces = []
    for k, at in enumerate(range(0, len(ref), 2000)):
        pieces += [ref[at:at + 1100], repeats[k % len(repeats)], ref[at + 1100:at + 2000]]
    ref = ''.join(pieces)
open('ref.fa', 'w').write('>chrT\n' + '\n'.join(ref[i:i + 60] for i in range(0, len(ref), 60)) + '\n')
alt, truth, last, pos = [], [], 0, 1000
while pos < len(ref) - 2000 and len(truth) < 100:
    n = random.randint(1, 16)
    alt.append(ref[last:pos])
    if random.random() < 0.5:
        truth.append((pos, ref[pos - 1:pos + n], ref[pos - 1])); last = pos + n
    else:
        ins = ''.join(random.choice('ACGT') for _ in range(n))
        alt.append(ins); truth.append((pos, ref[pos - 1], ref[pos - 1] + ins)); last = pos
    pos += 1500 + random.randint(0, 300)
alt.append(ref[last:]); alt = ''.join(alt)
with open('truth.vcf', 'w') as o:
    o.write('##fileformat=VCFv4.2\n##contig=<ID=chrT,length=%d>\n' % len(ref))
    o.write('#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n')
    for p, r, a in truth:
        o.write('chrT\t%d\t.\t%s\t%s\t.\t.\t.\n' % (p, r, a))
comp = str.maketrans('ACGT', 'TGCA')
def noisy(s, rate):
    s = list(s)
    for i in range(len(s)):
        if random.random() < rate:
            s[i] = random.choice([b for b in 'ACGT' if b != s[i]])
    return ''.join(s)
def pairs(genome, count, rate, prefix, shortest, longest):
    with open(prefix + '1.fq', 'w') as f1, open(prefix + '2.fq', 'w') as f2:
        for i in range(count):
            p = random.randint(0, len(genome) - longest - 50); fl = random.randint(shortest, longest)
            a = noisy(genome[p:p + 100], rate); b = noisy(genome[p + fl - 100:p + fl][::-1].translate(comp), rate)
            name = '%s%d_%d_%d' % (prefix, i, p + 1, p + fl - 99)
            f1.write('@%s\n%s\n+\n%s\n' % (name, a, 'I' * 100)); f2.write('@%s\n%s\n+\n%s\n' % (name, b, 'I' * 100))
pairs(alt, len(alt) * 20 // 200, 0.003, 'r', 250, 350)
if with_repeats:
    # Error-free pairs of the reference itself, at every offset of the repeats.
    pairs(ref, len(ref) * 10 // 200, 0, 'c', 200, 500)
EOF
}

# planted_checks REPEATS: the planted-indel run in the current folder.
planted_checks() {
  "$Z" buildindex -o idx ref.fa >/dev/null 2>&1 || fail "index build"
  samtools faidx ref.fa
  for t in 1 4; do
    timeout 300 "$Z" align -i idx -r r1.fq -R r2.fq -t 1 -I 16 -T $t -o out$t.bam >log$t.txt 2>&1 || fail "align -T $t"
  done
  # Which read's bases an insertion keeps when reads disagree on them depends
  # on how the reads were dealt to the workers; every other column is equal.
  cmp <(cut -f1-4,6- out1.bam.indel.vcf) <(cut -f1-4,6- out4.bam.indel.vcf) ||
    fail "indel reports differ between 1 and 4 threads"
  vcf=out1.bam.indel.vcf
  head -1 $vcf | grep -q '^##fileformat=VCFv4' || fail "first line"
  warn=$(bcftools view $vcf 2>&1 >/dev/null) || fail "bcftools view"
  [ -z "$warn" ] || fail "bcftools warns: $warn"

  python3 - $vcf <<'EOF' || fail "row checks"
import math, sys
bad = 0
for line in open(sys.argv[1]):
    if line.startswith('#'):
        continue
    f = line.rstrip('\n').split('\t')
    info = dict(kv.split('=') for kv in f[7].split(';') if '=' in kv)
    dp, sr, qual = int(info['DP']), int(info['SR']), int(f[5])
    want = 250 if sr >= 30 else max(1, int(250 + 10 * math.log10(0.5 ** (30 - sr))))
    if dp < sr or qual != want or f[3][0] != f[4][0]:
        print('bad row', line.strip()); bad += 1
sys.exit(1 if bad else 0)
EOF

  bcftools norm -f ref.fa $vcf -Oz -o called.vcf.gz 2>/dev/null && bcftools index called.vcf.gz
  bcftools norm -f ref.fa truth.vcf -Oz -o truth.vcf.gz 2>/dev/null && bcftools index truth.vcf.gz
  bcftools isec -p isec called.vcf.gz truth.vcf.gz
  fp=$(grep -vc '^#' isec/0000.vcf || true)
  fn=$(grep -vc '^#' isec/0001.vcf || true)
  tp=$(grep -vc '^#' isec/0002.vcf || true)
  # Calls that a single read made are mostly reads misplaced in repeats; the
  # calls of 3 reads or more must be nearly all right.
  fp3=$(grep -v '^#' isec/0000.vcf | grep -Ec 'SR=([3-9]|[0-9]{2,})' || true)
  tp3=$(grep -v '^#' isec/0002.vcf | grep -Ec 'SR=([3-9]|[0-9]{2,})' || true)
  echo "planted indels: found $tp, missed $fn, false $fp; with 3 reads or more: found $tp3, false $fp3"
  # A planted indel inside a repeat may be called in pieces within a read's
  # length of it; a call further from every planted indel is one that no
  # read needs.
  python3 - "$1" $tp $fn $fp $tp3 $fp3 isec/0000.vcf truth.vcf <<'EOF' || fail "recall or precision too low"
import sys
repeats = sys.argv[1] == '1'
tp, fn, fp, tp3, fp3 = map(int, sys.argv[2:7])
r, p, p3 = tp / (tp + fn), tp / max(1, tp + fp), tp3 / max(1, tp3 + fp3)
print('recall %.3f precision %.3f, at SR>=3 %.3f' % (r, p, p3))
planted = [int(l.split('\t')[1]) for l in open(sys.argv[8]) if not l.startswith('#')]
far = [l.strip() for l in open(sys.argv[7]) if not l.startswith('#')
       if int(l.split('SR=')[1].split(';')[0]) >= 3 and min(abs(int(l.split('\t')[1]) - q) for q in planted) > 100]
for l in far:
    print('called of 3 reads or more, away from the planted indels:', l)
sys.exit(0 if r >= 0.95 and p >= 0.6 and (far == [] if repeats else p3 >= 0.9) else 1)
EOF
}

mkdir plain repeats
(cd plain && make_fixture 0 && planted_checks 0)
(cd repeats && make_fixture 1 && planted_checks 1)

# Error-free reads of the reference: no record with an I or a D (a start or
# an end shifted within a repeat is no indel), so no indel row either.
cd repeats
timeout 300 "$Z" align -i idx -r c1.fq -R c2.fq -t 1 -I 16 -T 4 -o clean.bam >logc.txt 2>&1 || fail "align error-free reads"
samtools view -F 4 clean.bam | awk '$6 ~ /[ID]/' | cut -f1-6 >with-indel.txt
mapped=$(samtools view -c -F 4 clean.bam)
echo "error-free read ends: $mapped mapped, $(wc -l <with-indel.txt) with an I or a D"
[ "$mapped" -gt 0 ] || fail "no error-free read mapped"
[ ! -s with-indel.txt ] || fail "error-free reads written with indels: $(head -5 with-indel.txt)"
rows=$(grep -vc '^#' clean.bam.indel.vcf || true)
[ "$rows" -eq 0 ] || fail "indel rows from error-free reads: $(grep -v '^#' clean.bam.indel.vcf | head -3)"
cd ..

# The indel report cannot be written: the run fails with status 1 and the
# link the name leads through stays.
cd plain
. "$SRC_DIR/tests/testkit/full_device.sh"
if make_full_device full-device; then
  ln -s full-device full.bam.indel.vcf
  status=0
  timeout 300 "$Z" align -i idx -r r1.fq -R r2.fq -t 1 -I 16 -o full.bam >logf.txt 2>&1 || status=$?
  [ $status -eq 1 ] || fail "full disk: status $status"
  grep -q "Unable to write into the indel list" logf.txt || fail "no full-disk message"
  [ -L full.bam.indel.vcf ] || fail "the link was removed"
fi
echo PASS

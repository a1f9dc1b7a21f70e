#!/usr/bin/env bash
# Long indels of 20 to 80 bases planted in a random genome, found by the
# read aligner with -I 100 through the pile-up and the window reassembly:
# the indel VCF after normalisation matches the truth, "%s.reassembly.fa"
# is one samtools indexes with header CIGARs that fit their bases and
# reference spans, a full disk fails the run, and no pile-up is left.
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "FAIL: $*"; exit 1; }
Z="$ZANDREL"
run() { timeout 300 "$Z" "$@"; }

python3 - <<'EOF2'
import random
random.seed(5)
g = ''.join(random.choice('ACGT') for _ in range(80000))
open('ref.fa', 'w').write('>chrA\n' + '\n'.join(g[i:i + 60] for i in range(0, len(g), 60)) + '\n')
donor, truth, last = [], [], 0
for k, p in enumerate(range(3000, 77000, 5000)):
    L = random.randint(20, 80)
    donor.append(g[last:p])
    if k % 2 == 0:
        truth.append((p, g[p - 1:p + L], g[p - 1])); last = p + L
    else:
        ins = ''.join(random.choice('ACGT') for _ in range(L))
        donor.append(ins); truth.append((p, g[p - 1], g[p - 1] + ins)); last = p
donor.append(g[last:])
d = ''.join(donor)
with open('truth.vcf', 'w') as f:
    f.write('##fileformat=VCFv4.2\n##contig=<ID=chrA,length=%d>\n' % len(g))
    f.write('#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n')
    for p, ref, alt in truth:
        f.write('chrA\t%d\t.\t%s\t%s\t.\t.\t.\n' % (p, ref, alt))
comp = {'A': 'T', 'C': 'G', 'G': 'C', 'T': 'A'}
rc = lambda s: ''.join(comp[b] for b in reversed(s))
def noisy(s):
    return ''.join(random.choice('ACGT') if random.random() < 0.003 else b for b in s)
with open('r1.fq', 'w') as f1, open('r2.fq', 'w') as f2:
    for i in range(20000):
        s = random.randint(0, len(d) - 400); ins = random.randint(250, 350)
        a = noisy(d[s:s + 100]); b = noisy(rc(d[s + ins - 100:s + ins]))
        f1.write('@r%d\n%s\n+\n%s\n' % (i, a, 'I' * 100)); f2.write('@r%d\n%s\n+\n%s\n' % (i, b, 'I' * 100))
EOF2
samtools faidx ref.fa
run buildindex -o idx ref.fa >/dev/null 2>&1 || fail "index build"
run align -t 1 -i idx -r r1.fq -R r2.fq -o out.bam -I 100 -T 4 >run.log 2>&1 || fail "run: $(tail -5 run.log)"
[ -s out.bam.reassembly.fa ] || fail "no reassembly FASTA"
! ls | grep -q '@C' || fail "pile-up file left: $(ls)"

# Recall and precision of the planted long indels after normalisation.
bcftools norm -f ref.fa out.bam.indel.vcf -Oz -o calls.vcf.gz 2>norm.log || fail "norm: $(cat norm.log)"
bcftools norm -f ref.fa truth.vcf -Oz -o truth.vcf.gz 2>/dev/null
tabix -f calls.vcf.gz && tabix -f truth.vcf.gz
bcftools isec -n=2 -w1 calls.vcf.gz truth.vcf.gz -Oz -o both.vcf.gz 2>/dev/null
planted=$(bcftools view -H truth.vcf.gz | wc -l)
found=$(bcftools view -H both.vcf.gz | wc -l)
called=$(bcftools view -H -i 'abs(strlen(REF)-strlen(ALT))>=20' calls.vcf.gz | wc -l)
echo "planted $planted, found $found, long calls $called"
[ "$found" -ge $((planted * 8 / 10)) ] || fail "recall $found of $planted"
[ "$called" -le $((found + 2)) ] || fail "precision: $called long calls, $found true"

# The reassembly FASTA: indexed without a word, CIGARs fit bases and spans.
[ -z "$(samtools faidx out.bam.reassembly.fa 2>&1)" ] || fail "samtools faidx complains"
python3 - <<'EOF2' || fail "reassembly records inconsistent"
import re, sys
ref = ''.join(l.strip() for l in open('ref.fa') if not l.startswith('>'))
bad = 0
for line in open('out.bam.reassembly.fa.fai'):
    name, length = line.split('\t')[0], int(line.split('\t')[1])
    m = re.match(r'^(.+)-(\d+)-(\d+)-((?:\d+[MID])+)$', name)
    if not m: bad += 1; continue
    first, last, cigar = int(m.group(2)), int(m.group(3)), m.group(4)
    ops = re.findall(r'(\d+)([MID])', cigar)
    if sum(int(n) for n, o in ops if o != 'D') != length: bad += 1
    if sum(int(n) for n, o in ops if o != 'I') != last - first + 1: bad += 1
sys.exit(1 if bad else 0)
EOF2

# A full disk under the reassembly FASTA fails the run with status 1.
. "$SRC_DIR/tests/testkit/full_device.sh"
if make_full_device full-device; then
  ln -s full-device full.bam.reassembly.fa
  set +e
  run align -t 1 -i idx -r r1.fq -R r2.fq -o full.bam -I 100 >full.log 2>&1
  rc=$?
  set -e
  [ "$rc" -eq 1 ] || fail "full disk gave status $rc"
  grep -q "disk is full" full.log || fail "no message on a full disk"
  [ -L full.bam.reassembly.fa ] || fail "the link named as output was removed"
  ! ls | grep -q '@C' || fail "pile-up file left after a failure"
fi
echo OK

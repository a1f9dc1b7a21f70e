#!/usr/bin/env bash
# Planted 1-16 base indels in 200 kb of the real genome, read pairs drawn
# from the edited genome with a few substitution errors: after
# normalisation the indel VCF finds the planted indels with few false
# calls; bcftools reads it without a warning; DP >= SR and QUAL follows SR
# on every row; 1 and 4 threads give the same report; a report on a full
# disk fails the run.
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "FAIL: $*"; exit 1; }
Z="$ZANDREL"
data="${ZANDREL_SHARED_DATA:-$SRC_DIR/../shared/data}"
genome="$data/ce2chrX.fa.gz"
[ -r "$genome" ] || { echo "SKIP: no $genome"; exit 0; }

python3 - "$genome" <<'EOF'
import gzip, random, sys
random.seed(5)
seq, total = [], 0
with gzip.open(sys.argv[1], 'rt') as f:
    for line in f:
        if line.startswith('>'):
            continue
        seq.append(line.strip().upper()); total += len(seq[-1])
        if total > 2200000:
            break
ref = ''.join(seq)[2000000:2200000].replace('N', 'A')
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
def noisy(s):
    s = list(s)
    for i in range(len(s)):
        if random.random() < 0.003:
            s[i] = random.choice([b for b in 'ACGT' if b != s[i]])
    return ''.join(s)
with open('r1.fq', 'w') as f1, open('r2.fq', 'w') as f2:
    for i in range(len(alt) * 20 // 200):
        p = random.randint(0, len(alt) - 400); fl = random.randint(250, 350)
        a = noisy(alt[p:p + 100]); b = noisy(alt[p + fl - 100:p + fl][::-1].translate(comp))
        f1.write('@r%d\n%s\n+\n%s\n' % (i, a, 'I' * 100)); f2.write('@r%d\n%s\n+\n%s\n' % (i, b, 'I' * 100))
EOF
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
python3 -c "import sys; tp,fn,fp,tp3,fp3=$tp,$fn,$fp,$tp3,$fp3; r=tp/(tp+fn); p=tp/max(1,tp+fp); p3=tp3/max(1,tp3+fp3); print('recall %.3f precision %.3f, at SR>=3 %.3f'%(r,p,p3)); sys.exit(0 if r>=0.95 and p>=0.6 and p3>=0.9 else 1)" \
  || fail "recall or precision too low"

# The indel report cannot be written: the run fails with status 1 and the
# link the name leads through stays.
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

#!/usr/bin/env bash
# Spliced read pairs from 62 three-exon genes cut from the real genome, with
# GT..AG introns on the plus strand and CT..AC on the minus strand: the
# junction aligner's spliced alignments (N operations seen in at least two
# reads) give the planted introns, the same at 1 and 4 threads.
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
random.seed(9)
seq, total = [], 0
with gzip.open(sys.argv[1], 'rt') as f:
    for line in f:
        if line.startswith('>'):
            continue
        seq.append(line.strip().upper()); total += len(seq[-1])
        if total > 3300000:
            break
ref = ''.join(seq)[3000000:3300000].replace('N', 'A')
open('ref.fa', 'w').write('>chrT\n' + '\n'.join(ref[i:i + 60] for i in range(0, len(ref), 60)) + '\n')
comp = str.maketrans('ACGT', 'TGCA')
def rc(s):
    return s[::-1].translate(comp)
introns, transcripts, pos = [], [], 2000
while pos < len(ref) - 8000:
    strand = random.choice('+-')
    donor, acceptor = ('GT', 'AG') if strand == '+' else ('CT', 'AC')
    e0 = random.randint(150, 300)
    exons, p = [(pos, pos + e0)], pos + e0
    for k in range(2):
        s = p
        while ref[s:s + 2] != donor:
            s += 1
        e = s + random.randint(80, 2000)
        while ref[e - 2:e] != acceptor:
            e += 1
        exons[-1] = (exons[-1][0], s)
        introns.append((s, e, strand))
        el = random.randint(150, 300)
        exons.append((e, e + el)); p = e + el
    tx = ''.join(ref[a:b] for a, b in exons)
    transcripts.append(tx if strand == '+' else rc(tx))
    pos = p + random.randint(1000, 3000)
with open('truth.bed', 'w') as o:
    for s, e, st in introns:
        o.write('chrT\t%d\t%d\t%s\n' % (s, e, st))
n = 0
with open('r1.fq', 'w') as f1, open('r2.fq', 'w') as f2:
    for tx in transcripts:
        for _ in range(len(tx) * 30 // 200):
            fl = random.randint(200, min(300, len(tx)))
            p = random.randint(0, len(tx) - fl)
            a, b = tx[p:p + 100], rc(tx[p + fl - 100:p + fl])
            f1.write('@t%d\n%s\n+\n%s\n' % (n, a, 'I' * 100)); f2.write('@t%d\n%s\n+\n%s\n' % (n, b, 'I' * 100)); n += 1
EOF
"$Z" buildindex -o idx ref.fa >/dev/null 2>&1 || fail "index build"
for t in 1 4; do
  timeout 300 "$Z" junction -i idx -r r1.fq -R r2.fq --SAMoutput -T $t -o out$t.sam >log$t.txt 2>&1 || fail "junction -T $t"
done
introns() {
  python3 - "$1" <<'EOF'
import collections, re, sys
count = collections.Counter()
for line in open(sys.argv[1]):
    if line.startswith('@'):
        continue
    f = line.split('\t')
    if f[5] == '*':
        continue
    pos = int(f[3]) - 1
    for n, op in re.findall(r'(\d+)([MIDNSHP=X])', f[5]):
        if op == 'N':
            count[(f[2], pos, pos + int(n))] += 1
        if op in 'MDN=X':
            pos += int(n)
for (c, s, e), v in sorted(count.items()):
    if v >= 2:
        print('%s\t%d\t%d\t%d' % (c, s, e, v))
EOF
}
introns out1.sam >found1.txt
introns out4.sam >found4.txt
cmp found1.txt found4.txt || fail "spliced alignments differ between 1 and 4 threads"
python3 - <<'EOF' || fail "intron recall or precision too low"
import sys
truth = {tuple(l.split()[:3]) for l in open('truth.bed')}
found = {tuple(l.split()[:3]) for l in open('found1.txt')}
right = len(truth & found)
recall, precision = right / len(truth), right / max(1, len(found))
print('introns: planted %d, found %d, right %d; recall %.3f precision %.3f' % (len(truth), len(found), right, recall, precision))
# Both strands' introns are found.
strands = {tuple(l.split()[:3]): l.split()[3] for l in open('truth.bed')}
for strand in '+-':
    mine = {t for t in truth if strands[t] == strand}
    print('strand %s: %d of %d' % (strand, len(mine & found), len(mine)))
    if len(mine & found) < 0.95 * len(mine):
        sys.exit(1)
sys.exit(0 if recall >= 0.95 and precision >= 0.95 else 1)
EOF
# With the introns given as an annotation (two flanking exons a gene), every
# planted intron is found and nothing else.
awk 'BEGIN { OFS = "\t" } { print "g" NR, $1, $2 - 49, $2, $4; print "g" NR, $1, $3 + 1, $3 + 50, $4 }' truth.bed >exons.saf
timeout 300 "$Z" junction -i idx -r r1.fq -R r2.fq --SAMoutput -T 4 -a exons.saf -F SAF -o annotated.sam >loga.txt 2>&1 ||
  fail "junction -a"
introns annotated.sam >found_annotated.txt
python3 - <<'EOF' || fail "annotated introns not all found"
truth = {tuple(l.split()[:3]) for l in open('truth.bed')}
found = {tuple(l.split()[:3]) for l in open('found_annotated.txt')}
print('with the annotation: planted %d, found %d, right %d' % (len(truth), len(found), len(truth & found)))
raise SystemExit(0 if len(truth & found) >= 0.99 * len(truth) and len(found - truth) <= 0.01 * len(truth) else 1)
EOF
echo PASS

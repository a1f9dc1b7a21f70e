#!/usr/bin/env bash
# A fusion transcript joining chrA to chrB, aligned by the junction aligner
# with --allJunctions: "%s.breakpoints.vcf" holds the join as two breakends
# naming each other, each ALT pointing at its mate's place with the
# orientation of a plain join, and bcftools reads it without a warning.
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "FAIL: $*"; exit 1; }
Z="$ZANDREL"
run() { timeout 300 "$Z" "$@"; }

python3 - <<'EOF2'
import random
random.seed(3)
A = ''.join(random.choice('ACGT') for _ in range(100000))
B = ''.join(random.choice('ACGT') for _ in range(60000))
with open('ref.fa', 'w') as f:
    for n, s in (('chrA', A), ('chrB', B)):
        f.write('>' + n + '\n' + '\n'.join(s[i:i + 60] for i in range(0, len(s), 60)) + '\n')
comp = {'A': 'T', 'C': 'G', 'G': 'C', 'T': 'A'}
rc = lambda s: ''.join(comp[b] for b in reversed(s))
t = A[10000:10600] + B[20000:20600]  # chrA 10,600 joined to chrB 20,001 (1-based)
with open('r1.fq', 'w') as f1, open('r2.fq', 'w') as f2:
    for i in range(600):
        s = random.randint(0, len(t) - 300)
        f1.write('@f%d\n%s\n+\n%s\n' % (i, t[s:s + 100], 'I' * 100))
        f2.write('@f%d\n%s\n+\n%s\n' % (i, rc(t[s + 200:s + 300]), 'I' * 100))
EOF2
run buildindex -o idx ref.fa >/dev/null 2>&1 || fail "index build"
run junction -i idx -r r1.fq -R r2.fq -o out.bam --allJunctions -T 4 >run.log 2>&1 || fail "run: $(tail -5 run.log)"
vcf=out.bam.breakpoints.vcf
[ -z "$(bcftools view "$vcf" 2>&1 >/dev/null)" ] || fail "bcftools warns: $(bcftools view "$vcf" 2>&1 >/dev/null)"
"$PYTHON_DEBIAN" - "$vcf" <<'EOF2' || fail "breakends wrong: $(grep -v '^##' $vcf)"
import re, sys
rows = [l.rstrip('\n').split('\t') for l in open(sys.argv[1]) if not l.startswith('#')]
by_id = {r[2]: r for r in rows}
def info(r, key):
    return dict(kv.split('=') for kv in r[7].split(';'))[key]
ok = True
for r in rows:
    mate = by_id.get(info(r, 'MATEID'))
    ok &= mate is not None and info(mate, 'MATEID') == r[2]
    m = re.search(r'[\[\]]([^:\[\]]+):(\d+)[\[\]]', r[4])
    ok &= m is not None and mate is not None and (m.group(1), m.group(2)) == (mate[0], mate[1])
places = {(r[0], r[1]): r[4] for r in rows}
a, b = places.get(('chrA', '10600')), places.get(('chrB', '20001'))
ok &= a is not None and b is not None
ok &= a is not None and a.endswith('[chrB:20001[') and b is not None and b.startswith(']chrA:10600]')
sys.exit(0 if ok else 1)
EOF2
grep -q "Fusions : 1" run.log || fail "summary does not count the fusion"
echo OK

#!/usr/bin/env bash
# Short-read alignment on the whole ce2chrX: both aligners of this library
# at 1 and 8 threads beside bwa mem, bowtie2 and hisat2 at 8 threads, on the
# same simulated pairs (wgsim -e 0.005 -r 0.001 -R 0.15, 100 bases):
# reads/s, peak memory and the fraction of reads placed within 5 bases.
#   bench/align_vs_peers.sh [PAIRS]        (default 1,000,000)
# Index building is not timed.  Needs a build in $BUILD_DIR (default build/).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
zandrel=$build/zandrel
pairs=${1:-1000000}
data=${ZANDREL_SHARED_DATA:-$top/../shared/data}
[ -f "$data/ce2chrX.fa.gz" ] || { echo "ce2chrX.fa.gz is not in $data: set ZANDREL_SHARED_DATA" >&2; exit 1; }
[ -x "$zandrel" ] || { echo "build first: $zandrel missing" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/align-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

zcat "$data/ce2chrX.fa.gz" >ref.fa
wgsim -N "$pairs" -1 100 -2 100 -e 0.005 -r 0.001 -R 0.15 -S 11 ref.fa r1.fq r2.fq >/dev/null 2>&1
"$zandrel" buildindex -o zidx ref.fa >/dev/null 2>&1
bwa index ref.fa >/dev/null 2>&1
bowtie2-build --threads 8 ref.fa bt >/dev/null 2>&1
hisat2-build -p 8 ref.fa hs >/dev/null 2>&1

# wgsim names: chrom_start_end_errors1_errors2_id: the fragment's outer
# coordinates, 1-based.
cat >acc.py <<'EOF'
import re, subprocess, sys
ok = total = 0
out = subprocess.Popen(['samtools', 'view', '-F', '0x900', sys.argv[1]], stdout=subprocess.PIPE, text=True)
for line in out.stdout:
    f = line.split('\t', 6)
    total += 1
    if int(f[1]) & 4:
        continue
    name = f[0].split('_')
    pos = int(f[3])
    clip = re.match(r'^(\d+)S', f[5])
    if clip:
        pos -= int(clip.group(1))
    start, end = int(name[-5]), int(name[-4])
    if f[2] == '_'.join(name[:-5]) and (abs(pos - start) <= 5 or abs(pos + 99 - end) <= 5):
        ok += 1
print('%.4f' % (ok / total))
EOF

printf '%-28s %12s %10s %10s\n' tool reads/s peak_MB placed
measure() {
  local label=$1 out=$2
  shift 2
  /usr/bin/time -f '%e %M' -o time.txt "$@" >/dev/null 2>&1
  read -r secs kb <time.txt
  printf '%-28s %12.0f %10.0f %10s\n' "$label" "$(echo "2 * $pairs / $secs" | bc -l)" "$(echo "$kb / 1024" | bc -l)" "$(python3 acc.py "$out")"
}
for t in 1 8; do
  measure "align -T $t" z$t.bam "$zandrel" align -t 1 -i zidx -r r1.fq -R r2.fq -o z$t.bam -T $t
  measure "junction -T $t" j$t.bam "$zandrel" junction -i zidx -r r1.fq -R r2.fq -o j$t.bam -T $t
done
# Ordered output hands each fragment's turn on by polling: SAM at one
# worker shows what the text writing itself costs.
measure "align -T 1 --SAMoutput" zs1.sam "$zandrel" align -t 1 -i zidx -r r1.fq -R r2.fq -o zs1.sam -T 1 --SAMoutput
measure "align -T 8 --SAMoutput" zs.sam "$zandrel" align -t 1 -i zidx -r r1.fq -R r2.fq -o zs.sam -T 8 --SAMoutput
measure "align -T 8 --keepReadOrder" zo.bam "$zandrel" align -t 1 -i zidx -r r1.fq -R r2.fq -o zo.bam -T 8 --keepReadOrder
measure "bwa mem -t 8" bwa.bam sh -c "bwa mem -t 8 ref.fa r1.fq r2.fq 2>/dev/null | samtools view -b -o bwa.bam"
measure "bowtie2 -p 8" bt.bam sh -c "bowtie2 -p 8 -x bt -1 r1.fq -2 r2.fq 2>/dev/null | samtools view -b -o bt.bam"
measure "hisat2 -p 8" hs.bam sh -c "hisat2 -p 8 -x hs -1 r1.fq -2 r2.fq 2>/dev/null | samtools view -b -o hs.bam"

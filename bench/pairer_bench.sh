#!/usr/bin/env bash
# Pairing throughput of the read-pair engine beside samtools collate and
# samtools sort -n on a coordinate-sorted BAM of simulated pairs from C.
# elegans chrX, at 1 and ZANDREL_BENCH_THREADS threads (default 8).
# Usage: bench/pairer_bench.sh [pairs] (default 2,000,000);
# BUILD_DIR (default ./build) must hold bench/pairer_bench.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
# The shared data beside the checkout, or where ZANDREL_SHARED_DATA says.
data=${ZANDREL_SHARED_DATA:-$top/../shared/data}
[ -f "$data/ce2chrX.fa.gz" ] || { echo "ce2chrX.fa.gz is not in $data: set ZANDREL_SHARED_DATA" >&2; exit 1; }
pairs=${1:-2000000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
gzip -dc "$data/ce2chrX.fa.gz" > "$work/ref.fa"
/usr/bin/python3 - "$work/ref.fa" "$pairs" > "$work/in.sam" <<'PY'
import random, sys
seq = "".join(l.strip() for l in open(sys.argv[1]) if not l.startswith(">")).upper()
name = [l[1:].split()[0] for l in open(sys.argv[1]) if l.startswith(">")][0]
n = int(sys.argv[2]); rng = random.Random(1); L = 100; q = "I" * L
comp = str.maketrans("ACGTN", "TGCAN")
out = sys.stdout
out.write("@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:%s\tLN:%d\n" % (name, len(seq)))
for i in range(n):
    p1 = rng.randint(0, len(seq) - 800); ins = rng.randint(250, 500); p2 = p1 + ins - L
    s1 = seq[p1:p1 + L]; s2 = seq[p2:p2 + L].translate(comp)[::-1]
    out.write("p%d\t99\t%s\t%d\t60\t100M\t=\t%d\t%d\t%s\t%s\tNH:i:1\n" % (i, name, p1 + 1, p2 + 1, ins, s1, q))
    out.write("p%d\t147\t%s\t%d\t60\t100M\t=\t%d\t%d\t%s\t%s\tNH:i:1\n" % (i, name, p2 + 1, p1 + 1, -ins, s2, q))
PY
samtools sort -@ "${ZANDREL_BENCH_THREADS:-8}" -o "$work/in.bam" "$work/in.sam"
rm "$work/in.sam" "$work/ref.fa"
echo "input: $pairs pairs, $(du -h "$work/in.bam" | cut -f1) coordinate-sorted BAM"
t() { local s=$(date +%s.%N); "$@" >/dev/null 2>&1; echo "$(date +%s.%N) - $s" | bc; }
printf "%-8s %10s %10s %10s %10s %10s %14s %14s\n" threads engine engine+bam collate sort-n "" collate/engine sortn/engine
for n in 1 "${ZANDREL_BENCH_THREADS:-8}"; do
  e=$("$build/bench/pairer_bench" "$work/in.bam" $n count "$work/eng")
  w=$("$build/bench/pairer_bench" "$work/in.bam" $n write "$work/eng.bam")
  c=$(t samtools collate -@ $n -l 1 -o "$work/col.bam" "$work/in.bam" "$work/coltmp")
  s=$(t samtools sort -n -@ $n -l 1 -o "$work/sortn.bam" "$work/in.bam")
  printf "%-8s %10.2f %10.2f %10.2f %10.2f %10s %14.2f %14.2f\n" $n $e $w $c $s "" \
    "$(echo "$c / $w" | bc -l)" "$(echo "$s / $w" | bc -l)"
done
echo "(seconds; ratios compare the peers with the engine writing its BAM, level 1 like the peers)"

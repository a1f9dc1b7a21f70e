#!/usr/bin/env bash
# Indel calls beside their peers on the same simulated reads: planted 1-16
# base indels in 1 Mb of ce2chrX, 100-base reads drawn from the edited
# genome at 0.5% and 1% substitution errors, single-end and paired.  The
# DNA aligner's indel VCF (align -I 16) and bwa mem | bcftools mpileup |
# bcftools call, both at the same threads: recall and precision after
# bcftools norm -f, for every row and for rows of 3 supporting reads or more
# (SR for this library, parsed from INFO; the alt reads of DP4 for bcftools).
# Then error-free pairs of the reference itself: read ends written with an
# I or a D (none is needed).
#   ZANDREL_BENCH_THREADS=N PAIRS=P BEFORE_BUILD_DIR=dir bench/indel_bench.sh
# N defaults to 8, P to 100,000 (20x); BEFORE_BUILD_DIR adds the rows of a second
# build (for example the one before a change).  Index building is not timed.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
before=${BEFORE_BUILD_DIR:-}
threads=${ZANDREL_BENCH_THREADS:-8}
pairs=${PAIRS:-100000}
data=${ZANDREL_SHARED_DATA:-$top/../shared/data}
tools=$top/tests/tools
[ -f "$data/ce2chrX.fa.gz" ] || { echo "ce2chrX.fa.gz is not in $data: set ZANDREL_SHARED_DATA" >&2; exit 1; }
[ -x "$build/zandrel" ] || { echo "build first: $build/zandrel missing" >&2; exit 1; }
[ -z "$before" ] || [ -x "$before/zandrel" ] || { echo "no $before/zandrel" >&2; exit 1; }
for peer in bwa samtools bcftools tabix; do
  command -v $peer >/dev/null || { echo "$peer is not installed" >&2; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/indel-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# builds to compare: label and harness
builds=("align:$build/zandrel")
[ -z "$before" ] || builds=("align (before):$before/zandrel" "${builds[@]}")

norm() { bcftools norm -f ref.fa "$1" -Oz -o "$2" 2>/dev/null; tabix -f -p vcf "$2"; }
# score VCF: "recall precision" against truth.vcf.gz
score() {
  local dir
  dir=$(mktemp -d isec-XXXXXX)
  norm "$1" "$dir/called.vcf.gz"
  bcftools isec -p "$dir" "$dir/called.vcf.gz" truth.vcf.gz
  python3 "$tools/events_check.py" isec "$dir" | sed -n 's/.*recall \([0-9.]*\) precision \([0-9.]*\).*/\1 \2/p'
}
# at3 VCF KIND: the rows of 3 supporting reads or more, parsed from INFO
at3() {
  /usr/bin/python3 - "$1" "$2" <<'EOF'
import sys
for line in open(sys.argv[1]):
    if line.startswith('#'):
        sys.stdout.write(line); continue
    info = dict(kv.split('=', 1) for kv in line.split('\t')[7].split(';') if '=' in kv)
    if sys.argv[2] == 'SR':
        reads = int(info['SR'])
    else:  # DP4: ref forward, ref reverse, alt forward, alt reverse
        dp4 = [int(x) for x in info['DP4'].split(',')]
        reads = dp4[2] + dp4[3]
    if reads >= 3:
        sys.stdout.write(line)
EOF
}

printf '%-8s %-6s %-26s %8s %10s %10s %12s\n' reads errors caller recall precision "recall≥3" "precision≥3"
for rate in 0.005 0.01; do
  mkdir -p "e$rate" && cd "e$rate"
  python3 "$tools/events_fixture.py" indels . --genome "$data/ce2chrX.fa.gz" --length 1000000 --count 600 \
    --seed 22 --pairs "$pairs" --rate "$rate" --clean $((pairs / 2))
  samtools faidx ref.fa
  norm truth.vcf truth.vcf.gz
  [ -s ../zidx.00.b.array ] || "$build/zandrel" buildindex -o ../zidx ref.fa >/dev/null 2>&1
  [ -s ../ref.fa.bwt ] || { cp ref.fa ../ref.fa && bwa index ../ref.fa >/dev/null 2>&1; }
  for ends in single paired; do
    mates=(r1.fq); [ $ends = single ] || mates=(r1.fq r2.fq)
    for b in "${builds[@]}"; do
      label=${b%%:*} z=${b#*:}
      if [ $ends = single ]; then
        "$z" align -t 1 -i ../zidx -r r1.fq -T "$threads" -I 16 -o z.bam >/dev/null 2>&1
      else
        "$z" align -t 1 -i ../zidx -r r1.fq -R r2.fq -T "$threads" -I 16 -o z.bam >/dev/null 2>&1
      fi
      at3 z.bam.indel.vcf SR >z3.vcf
      read -r r p < <(score z.bam.indel.vcf)
      read -r r3 p3 < <(score z3.vcf)
      printf '%-8s %-6s %-26s %8s %10s %10s %12s\n' $ends $rate "$label" "$r" "$p" "$r3" "$p3"
    done
    bwa mem -t "$threads" ../ref.fa "${mates[@]}" 2>/dev/null | samtools sort -@ 2 -o bwa.bam - 2>/dev/null
    samtools index bwa.bam
    bcftools mpileup -a DP4 -f ref.fa bwa.bam 2>/dev/null | bcftools call -mv -V snps -o bwa.vcf 2>/dev/null
    at3 bwa.vcf DP4 >bwa3.vcf
    read -r r p < <(score bwa.vcf)
    read -r r3 p3 < <(score bwa3.vcf)
    printf '%-8s %-6s %-26s %8s %10s %10s %12s\n' $ends $rate "bwa mem + bcftools call" "$r" "$p" "$r3" "$p3"
  done
  cd ..
done

echo "error-free pairs of the reference ($((pairs / 2)) pairs): read ends written with an I or a D"
cd e0.005
with_indel() { samtools view -F 0x904 "$1" | awk '$6 ~ /[ID]/' | wc -l; }
for b in "${builds[@]}"; do
  label=${b%%:*} z=${b#*:}
  "$z" align -t 1 -i ../zidx -r c1.fq -R c2.fq -T "$threads" -I 16 -o c.bam >/dev/null 2>&1
  printf '%-26s %8s ends, %6s with I/D, %4s indel rows\n' "$label" "$(samtools view -c -F 0x904 c.bam)" \
    "$(with_indel c.bam)" "$(grep -vc '^#' c.bam.indel.vcf || true)"
done
bwa mem -t "$threads" ../ref.fa c1.fq c2.fq 2>/dev/null | samtools view -b -o cb.bam -
printf '%-26s %8s ends, %6s with I/D\n' "bwa mem" "$(samtools view -c -F 0x904 cb.bam)" "$(with_indel cb.bam)"

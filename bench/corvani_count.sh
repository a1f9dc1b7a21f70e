#!/usr/bin/env bash
# Read counting speed: corvani at 1 and 8 threads against htseq-count and
# against merely decompressing the BAM at the same thread count
# (samtools view -c -@ 1 and -@ 8); with pairs > 0 also paired counting (-p)
# at 8 threads against samtools view -c -@ 8 on that BAM.  BASELINE_ZANDREL
# (e.g. main's build) runs the same counts for a before/after; NO_HTSEQ=1
# skips htseq-count.
# Usage: bench/corvani_count.sh [reads] [chromosomes] [pairs]   (defaults: 10000000, 20, 0)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
reads=${1:-10000000}
chroms=${2:-20}
pairs=${3:-0}
zandrel=${ZANDREL:-$here/build/zandrel}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 "$here/tests/tools/corvani_fixture.py" "$work" --se "$reads" --pe "$pairs" --chroms "$chroms" --read-length 100
samtools sort -@ 8 -m 1G -o "$work/reads.bam" "$work/se.sam" 2>/dev/null
rm "$work/se.sam"
if [ "$pairs" -gt 0 ]; then
  samtools sort -@ 8 -m 1G -o "$work/pairs.bam" "$work/pe.sam" 2>/dev/null
fi
rm -f "$work/pe.sam"
genes=$(cut -f9 "$work/genes.gtf" | cut -d'"' -f2 | sort -u | wc -l)
echo "reads: $reads   genes: $genes   BAM: $(du -h "$work/reads.bam" | cut -f1)"

measure() {  # label, command...: prints label, wall seconds, peak MB
  local label=$1; shift
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>&1
  read -r wall kb <"$work/time"
  printf '%-28s %9.2f s %9.0f MB\n' "$label" "$wall" "$((kb / 1024))"
  eval "wall_$(echo "$label" | tr -c 'a-zA-Z0-9\n' _)=$wall"
}

measure corvani_T1 "$zandrel" corvani -T 1 -a "$work/genes.gtf" -o "$work/c1.txt" "$work/reads.bam"
measure samtools_view_c_1 samtools view -c -@ 1 "$work/reads.bam"
measure corvani_T8 "$zandrel" corvani -T 8 -a "$work/genes.gtf" -o "$work/c8.txt" "$work/reads.bam"
measure samtools_view_c_8 samtools view -c -@ 8 "$work/reads.bam"
wall_base_T1=0 wall_base_pairs_T8=0 wall_corvani_pairs_T8=0 wall_samtools_pairs_8=0 wall_htseq_count=0
if [ -n "${BASELINE_ZANDREL:-}" ]; then
  measure base_T1 "$BASELINE_ZANDREL" corvani -T 1 -a "$work/genes.gtf" -o "$work/b1.txt" "$work/reads.bam"
fi
if [ "$pairs" -gt 0 ]; then
  measure corvani_pairs_T8 "$zandrel" corvani -p -T 8 -a "$work/genes.gtf" -o "$work/p8.txt" "$work/pairs.bam"
  measure samtools_pairs_8 samtools view -c -@ 8 "$work/pairs.bam"
  if [ -n "${BASELINE_ZANDREL:-}" ]; then
    measure base_pairs_T8 "$BASELINE_ZANDREL" corvani -p -T 8 -a "$work/genes.gtf" -o "$work/bp8.txt" "$work/pairs.bam"
  fi
fi
if [ "${NO_HTSEQ:-0}" != 1 ]; then
  measure htseq_count htseq-count -f bam -r pos -s no -a 0 -t exon -i gene_id -m union --nonunique none \
    --secondary-alignments ignore --supplementary-alignments ignore "$work/reads.bam" "$work/genes.gtf"
fi

awk -v h="$wall_htseq_count" -v c1="$wall_corvani_T1" -v c8="$wall_corvani_T8" -v s="$wall_samtools_view_c_8" \
  -v s1="$wall_samtools_view_c_1" -v b1="$wall_base_T1" -v p8="$wall_corvani_pairs_T8" -v ps="$wall_samtools_pairs_8" \
  -v bp8="$wall_base_pairs_T8" 'BEGIN {
  printf "corvani -T 1 / samtools view -c -@1: %6.2fx (target <= 1.5x)\n", c1 / s1
  if (b1 > 0) printf "  baseline -T 1 / samtools -@1      : %6.2fx\n", b1 / s1
  if (p8 > 0) printf "corvani -p -T 8 / samtools -c -@8  : %6.2fx (target <= 1.2x)\n", p8 / ps
  if (bp8 > 0) printf "  baseline -p -T 8 / samtools -@8   : %6.2fx\n", bp8 / ps
  printf "corvani -T 8 / samtools view -c -@8: %6.2fx (target <= 2x)\n", c8 / s
  if (h > 0) printf "htseq-count / corvani -T 1        : %6.1fx (target >= 50x)\n", h / c1 }'

#!/usr/bin/env bash
# Read counting speed: corvani at 1 and N threads (N = ZANDREL_BENCH_THREADS,
# default 8) against htseq-count and against merely decompressing the BAM at
# the same thread count (samtools view -c -@ 1 and -@ N); with pairs > 0 also
# paired counting (-p) at N threads against samtools view -c -@ N on that BAM.  BASELINE_ZANDREL
# (e.g. main's build) runs the same counts for a before/after; NO_HTSEQ=1
# skips htseq-count.
# Usage: bench/corvani_count.sh [reads] [chromosomes] [pairs]   (defaults: 10000000, 20, 0)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
reads=${1:-10000000}
chroms=${2:-20}
pairs=${3:-0}
zandrel=${ZANDREL:-$here/build/zandrel}
n=${ZANDREL_BENCH_THREADS:-8}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 "$here/tests/tools/corvani_fixture.py" "$work" --se "$reads" --pe "$pairs" --chroms "$chroms" --read-length 100
samtools sort -@ "$n" -m 1G -o "$work/reads.bam" "$work/se.sam" 2>/dev/null
rm "$work/se.sam"
if [ "$pairs" -gt 0 ]; then
  samtools sort -@ "$n" -m 1G -o "$work/pairs.bam" "$work/pe.sam" 2>/dev/null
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
measure corvani_Tn "$zandrel" corvani -T "$n" -a "$work/genes.gtf" -o "$work/c8.txt" "$work/reads.bam"
measure samtools_view_c_n samtools view -c -@ "$n" "$work/reads.bam"
wall_base_T1=0 wall_base_pairs_Tn=0 wall_corvani_pairs_Tn=0 wall_samtools_pairs_n=0 wall_htseq_count=0
if [ -n "${BASELINE_ZANDREL:-}" ]; then
  measure base_T1 "$BASELINE_ZANDREL" corvani -T 1 -a "$work/genes.gtf" -o "$work/b1.txt" "$work/reads.bam"
fi
if [ "$pairs" -gt 0 ]; then
  measure corvani_pairs_Tn "$zandrel" corvani -p -T "$n" -a "$work/genes.gtf" -o "$work/p8.txt" "$work/pairs.bam"
  measure samtools_pairs_n samtools view -c -@ "$n" "$work/pairs.bam"
  if [ -n "${BASELINE_ZANDREL:-}" ]; then
    measure base_pairs_Tn "$BASELINE_ZANDREL" corvani -p -T "$n" -a "$work/genes.gtf" -o "$work/bp8.txt" "$work/pairs.bam"
  fi
fi
if [ "${NO_HTSEQ:-0}" != 1 ]; then
  measure htseq_count htseq-count -f bam -r pos -s no -a 0 -t exon -i gene_id -m union --nonunique none \
    --secondary-alignments ignore --supplementary-alignments ignore "$work/reads.bam" "$work/genes.gtf"
fi

awk -v h="$wall_htseq_count" -v c1="$wall_corvani_T1" -v c8="$wall_corvani_Tn" -v s="$wall_samtools_view_c_n" \
  -v s1="$wall_samtools_view_c_1" -v b1="$wall_base_T1" -v p8="$wall_corvani_pairs_Tn" -v ps="$wall_samtools_pairs_n" \
  -v bp8="$wall_base_pairs_Tn" -v n="$n" 'BEGIN {
  printf "corvani -T 1 / samtools view -c -@1: %6.2fx (target <= 1.5x)\n", c1 / s1
  if (b1 > 0) printf "  baseline -T 1 / samtools -@1      : %6.2fx\n", b1 / s1
  if (p8 > 0) printf "corvani -p -T %d / samtools -c -@%d  : %6.2fx (target <= 1.2x)\n", n, n, p8 / ps
  if (bp8 > 0) printf "  baseline -p -T %d / samtools -@%d   : %6.2fx\n", n, n, bp8 / ps
  printf "corvani -T %d / samtools view -c -@%d: %6.2fx (target <= 2x)\n", n, n, c8 / s
  if (h > 0) printf "htseq-count / corvani -T 1        : %6.1fx (target >= 50x)\n", h / c1 }'

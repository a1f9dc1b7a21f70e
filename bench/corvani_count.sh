#!/usr/bin/env bash
# Read counting speed: corvani at 1 and 8 threads against htseq-count and
# against merely decompressing the BAM (samtools view -c -@ 8).
# Usage: bench/corvani_count.sh [reads] [chromosomes]   (defaults: 10000000, 20)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
reads=${1:-10000000}
chroms=${2:-20}
zandrel=${ZANDREL:-$here/build/zandrel}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 "$here/tests/tools/corvani_fixture.py" "$work" --se "$reads" --no-pe --chroms "$chroms" --read-length 100
samtools sort -@ 8 -m 1G -o "$work/reads.bam" "$work/se.sam" 2>/dev/null
rm "$work/se.sam"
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
measure corvani_T8 "$zandrel" corvani -T 8 -a "$work/genes.gtf" -o "$work/c8.txt" "$work/reads.bam"
measure samtools_view_c_8 samtools view -c -@ 8 "$work/reads.bam"
measure htseq_count htseq-count -f bam -r pos -s no -a 0 -t exon -i gene_id -m union --nonunique none \
  --secondary-alignments ignore --supplementary-alignments ignore "$work/reads.bam" "$work/genes.gtf"

awk -v h="$wall_htseq_count" -v c1="$wall_corvani_T1" -v c8="$wall_corvani_T8" -v s="$wall_samtools_view_c_8" 'BEGIN {
  printf "htseq-count / corvani -T 1        : %6.1fx (target >= 50x)\n", h / c1
  printf "corvani -T 8 / samtools view -c -@8: %6.2fx (target <= 2x)\n", c8 / s }'

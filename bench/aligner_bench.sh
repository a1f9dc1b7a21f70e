#!/usr/bin/env bash
# Short-read alignment on the whole ce2chrX, side by side on the same seeded
# pairs of 100 bases (dwgsim -e 0.005 -r 0.001 -R 0.15): both aligners of
# this library at 1 and N threads, bwa mem and hisat2 at 1 and N threads,
# bowtie2 -p N (N = ZANDREL_BENCH_THREADS, default 8).  Reports read ends
# per second (wall clock), peak memory, the fraction of primary read ends
# placed within 5 bases of the truth and the machine's load when the run
# started; then ratios, the fair one first: SAM in input order at N threads
# against bwa mem writing SAM; then each tool's own gain from N threads and
# the N-thread ratios to the peers.
#   ALIGNER_BENCH_PAIRS=P ZANDREL_BENCH_THREADS=N ALIGNER_BENCH_REPEATS=R bench/aligner_bench.sh
#   (P defaults to 1,000,000 pairs, N to 8, R to 1; with R runs of each
#   command the median wall time is reported, and peak memory's largest)
# Figures taken beside other work are not the tools' own: run it on a quiet
# machine (the load column says how quiet it was).
# Index building is not timed.  Needs a build in $BUILD_DIR (default build/).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
zandrel=$build/zandrel
pairs=${ALIGNER_BENCH_PAIRS:-1000000}
threads=${ZANDREL_BENCH_THREADS:-8}
repeats=${ALIGNER_BENCH_REPEATS:-1}
data=${ZANDREL_SHARED_DATA:-$top/../shared/data}
genome=$data/ce2chrX.fa.gz
[ -s "$genome" ] || { echo "ce2chrX.fa.gz is not in $data: set ZANDREL_SHARED_DATA" >&2; exit 1; }
[ -x "$zandrel" ] || { echo "build first: $zandrel missing" >&2; exit 1; }
for peer in dwgsim bwa bowtie2 bowtie2-build hisat2 hisat2-build samtools; do
  command -v $peer >/dev/null || { echo "$peer is not installed" >&2; exit 1; }
done
check="python3 $top/tests/tools/align_check.py"
work=$(mktemp -d "${TMPDIR:-/tmp}/aligner-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

echo "ce2chrX, $pairs pairs of 100 bases, $threads threads for the peers, median of $repeats run(s)"
zcat "$genome" >ref.fa
dwgsim -N "$pairs" -1 100 -2 100 -e 0.005 -E 0.005 -r 0.001 -R 0.15 -y 0 -z 11 ref.fa sim >/dev/null 2>&1
zcat sim.bwa.read1.fastq.gz >r1.fq
zcat sim.bwa.read2.fastq.gz >r2.fq
rm -f sim.*
"$zandrel" buildindex -o zidx ref.fa >/dev/null 2>&1
bwa index ref.fa >/dev/null 2>&1
bowtie2-build --threads $threads ref.fa bt >/dev/null 2>&1
hisat2-build -p $threads ref.fa hs >/dev/null 2>&1

declare -A rate
echo "load before the runs: $(uptime)"
printf '%-32s %12s %10s %10s %10s %6s\n' run "ends/s" "peak MB" placed elsewhere load
measure() {
  local label=$1 out=$2 load r
  shift 2
  load=$(cut -d' ' -f1 /proc/loadavg)
  local -a times=()
  local kb=0
  for ((r = 0; r < repeats; r++)); do
    if ! /usr/bin/time -v -o time.txt "$@" >run.log 2>&1; then
      echo "$label: failed: $(tail -3 run.log)"
      return
    fi
    times+=("$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s}' time.txt)")
    kb=$(awk -F': ' -v m="$kb" '/Maximum resident set size/ {print ($2 > m ? $2 : m)}' time.txt)
  done
  local secs
  secs=$(printf '%s\n' "${times[@]}" | sort -g | awk '{v[NR] = $1} END {print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}')
  rate[$label]=$(echo "2 * $pairs / $secs" | bc -l)
  read -r _ _ placed wrong < <($check accuracy "$out")
  printf '%-32s %12.0f %10.0f %10s %10s %6s\n' "$label" "${rate[$label]}" "$(echo "$kb / 1024" | bc -l)" "$placed" \
    "$wrong" "$load"
  rm -f "$out"
}

for t in 1 $threads; do
  measure "align -T $t" za$t.bam "$zandrel" align -t 1 -i zidx -r r1.fq -R r2.fq -o za$t.bam -T $t
  measure "junction -T $t" zj$t.bam "$zandrel" junction -i zidx -r r1.fq -R r2.fq -o zj$t.bam -T $t
done
measure "align -T $threads --SAMoutput" zs.sam "$zandrel" align -t 1 -i zidx -r r1.fq -R r2.fq -o zs.sam -T $threads --SAMoutput
measure "align -T $threads --keepReadOrder" zo.bam "$zandrel" align -t 1 -i zidx -r r1.fq -R r2.fq -o zo.bam -T $threads --keepReadOrder
measure "junction -T $threads --SAMoutput" js.sam "$zandrel" junction -i zidx -r r1.fq -R r2.fq -o js.sam -T $threads --SAMoutput
for t in 1 $threads; do
  measure "bwa mem -t $t" bwa.sam sh -c "bwa mem -t $t ref.fa r1.fq r2.fq >bwa.sam 2>/dev/null"
  measure "hisat2 -p $t" hs.sam sh -c "hisat2 -p $t -x hs -1 r1.fq -2 r2.fq -S hs.sam 2>/dev/null"
done
measure "bwa mem -t $threads | samtools -b" bwab.bam sh -c "bwa mem -t $threads ref.fa r1.fq r2.fq 2>/dev/null | samtools view -b -o bwab.bam"
measure "bowtie2 -p $threads" bt.sam sh -c "bowtie2 -p $threads -x bt -1 r1.fq -2 r2.fq -S bt.sam 2>/dev/null"

ratio() {
  local a=$1 b=$2
  if [ -n "${rate[$a]:-}" ] && [ -n "${rate[$b]:-}" ]; then
    printf '%-60s %6.2fx\n' "$a / $b" "$(echo "${rate[$a]} / ${rate[$b]}" | bc -l)"
  fi
}
echo "ratios of ends/s (SAM in input order on both sides first):"
ratio "align -T $threads --SAMoutput" "bwa mem -t $threads"
ratio "align -T $threads" "bwa mem -t $threads | samtools -b"
ratio "align -T $threads --keepReadOrder" "bwa mem -t $threads | samtools -b"
ratio "junction -T $threads --SAMoutput" "bwa mem -t $threads"
ratio "align -T $threads" "bowtie2 -p $threads"
ratio "align -T $threads --keepReadOrder" "align -T $threads"
echo "gain from $threads threads (target: 5.5x for both aligners):"
ratio "align -T $threads" "align -T 1"
ratio "junction -T $threads" "junction -T 1"
ratio "bwa mem -t $threads" "bwa mem -t 1"
ratio "hisat2 -p $threads" "hisat2 -p 1"
echo "against the peers, unordered BAM (targets: align 2x bwa mem, junction 1x hisat2):"
ratio "align -T $threads" "bwa mem -t $threads"
ratio "junction -T $threads" "hisat2 -p $threads"
ratio "junction -T $threads --SAMoutput" "hisat2 -p $threads"
ratio "align -T 1" "bwa mem -t 1"
ratio "junction -T 1" "hisat2 -p 1"
echo "load after the runs: $(uptime)"

#!/usr/bin/env bash
# BAM writing speed: the library's writer (bam_write_bench) against
# samtools view -b, both from the same SAM text, at 1 and N threads
# (N = ZANDREL_BENCH_THREADS, default 8); also
# coordinate-sorted output against samtools sort.  The reads are simulated
# from the C. elegans chrX reference and aligned by minimap2.
#   bench/bam_write_read.sh [BUILD_DIR] [READ_PAIRS]
# Reading back: when BUILD_DIR/bench/bam_read_bench exists, the library's
# reader (one thread) reads our BAM against samtools view -c at the same
# thread count (bam_read_bench FILE count reports "records N ..." on stderr).
# The writer writes level 1, so the fair row is samtools at -1; the default
# level row compares different work.  With BASELINE_BUILD set (e.g. a build
# of main) its writer and reader run on the same input too.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
pairs=${2:-1000000}
writer="$build/bench/bam_write_bench"
reader="$build/bench/bam_read_bench"
# The shared data beside the checkout, or where ZANDREL_SHARED_DATA says.
data=${ZANDREL_SHARED_DATA:-$root/../shared/data}
[ -f "$data/ce2chrX.fa.gz" ] || { echo "ce2chrX.fa.gz is not in $data: set ZANDREL_SHARED_DATA" >&2; exit 1; }
[ -x "$writer" ] || { echo "build first: $writer is missing" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
gzip -dc "$data/ce2chrX.fa.gz" > "$work/ref.fa"
dwgsim -N "$pairs" -1 100 -2 100 -y 0 -z 11 "$work/ref.fa" "$work/sim" > /dev/null 2>&1
read1=$(ls "$work"/sim.bwa.read1.fastq* | head -1)
read2=$(ls "$work"/sim.bwa.read2.fastq* | head -1)
minimap2 -ax sr -t "${ZANDREL_BENCH_THREADS:-8}" "$work/ref.fa" "$read1" "$read2" > "$work/in.sam" 2> /dev/null
records=$(grep -vc '^@' "$work/in.sam")
echo "records: $records ($(du -h "$work/in.sam" | cut -f1) of SAM)"
cat "$work/in.sam" > /dev/null

now() { date +%s.%N; }
elapsed() { python3 -c "print('%.2f' % ($2 - $1))"; }
ratio() { python3 -c "print('%.2f' % ($1 / $2))"; }
check() {
  samtools quickcheck "$1"
  local n
  n=$(samtools view -c "$1")
  [ "$n" = "$records" ] || { echo "$1 holds $n records, not $records" >&2; exit 1; }
}

printf '%-34s %8s %8s %8s\n' "task" "ours(s)" "peer(s)" "ratio"
size_ratio() { python3 -c "import os; print('%.3f' % (os.path.getsize('$1') / os.path.getsize('$2')))"; }
for threads in 1 "${ZANDREL_BENCH_THREADS:-8}"; do
  t0=$(now); "$writer" "$work/in.sam" "$work/ours.bam" "$threads" > /dev/null; t1=$(now)
  samtools view -1 -@ "$threads" -o "$work/peer1.bam" "$work/in.sam"; t2=$(now)
  samtools view -b -@ "$threads" -o "$work/peer.bam" "$work/in.sam"; t3=$(now)
  check "$work/ours.bam"
  ours=$(elapsed "$t0" "$t1"); peer1=$(elapsed "$t1" "$t2"); peer=$(elapsed "$t2" "$t3")
  printf '%-34s %8s %8s %8s\n' "write BAM level 1, $threads thread(s)" "$ours" "$peer1" "$(ratio "$ours" "$peer1")"
  echo "  size: ours $(stat -c %s "$work/ours.bam"), peer -1 $(stat -c %s "$work/peer1.bam"), ratio $(size_ratio "$work/ours.bam" "$work/peer1.bam")"
  if [ -n "${BASELINE_BUILD:-}" ]; then
    t0=$(now); "$BASELINE_BUILD/bench/bam_write_bench" "$work/in.sam" "$work/base.bam" "$threads" > /dev/null; t1=$(now)
    check "$work/base.bam"
    printf '%-34s %8s %8s %8s\n' "  baseline writer" "$(elapsed "$t0" "$t1")" "$peer1" \
      "$(python3 -c "print('%.2f' % (($t1 - $t0) / $peer1))")"
    echo "  size: baseline $(stat -c %s "$work/base.bam"), ratio $(size_ratio "$work/base.bam" "$work/peer1.bam")"
  fi
  printf '%-34s %8s %8s %8s\n' "  (peer at its default level)" "$ours" "$peer" "$(ratio "$ours" "$peer")"

  t0=$(now); "$writer" "$work/in.sam" "$work/ours.sorted.bam" "$threads" --sort "$work/sorttmp" > /dev/null; t1=$(now)
  samtools sort -@ "$threads" -T "$work/peersort" -o "$work/peer.sorted.bam" "$work/in.sam" 2> /dev/null; t2=$(now)
  samtools index "$work/peer.sorted.bam"; t3=$(now)
  check "$work/ours.sorted.bam"
  ours=$(elapsed "$t0" "$t1"); peer=$(python3 -c "print('%.2f' % ($t3 - $t1))")
  printf '%-34s %8s %8s %8s\n' "sort + BAI, $threads thread(s)" "$ours" "$peer" "$(ratio "$ours" "$peer")"

  if [ -x "$reader" ]; then
    t0=$(now); n=$("$reader" "$work/ours.bam" count 2>&1 >/dev/null | awk '{print $2}'); t1=$(now)
    samtools view -c -@ "$threads" "$work/ours.bam" > /dev/null; t2=$(now)
    [ "$n" = "$records" ] || echo "reader counted $n records, not $records" >&2
    printf '%-34s %8s %8s %8s\n' "read BAM, peer -@ $threads" "$(elapsed "$t0" "$t1")" "$(elapsed "$t1" "$t2")" \
      "$(python3 -c "print('%.2f' % (($t1 - $t0) / ($t2 - $t1)))")"
    if [ -n "${BASELINE_BUILD:-}" ]; then
      t3=$(now); "$BASELINE_BUILD/bench/bam_read_bench" "$work/ours.bam" count > /dev/null 2>&1; t4=$(now)
      printf '%-34s %8s %8s %8s\n' "  baseline reader" "$(elapsed "$t3" "$t4")" "$(elapsed "$t1" "$t2")" \
        "$(python3 -c "print('%.2f' % (($t4 - $t3) / ($t2 - $t1)))")"
    fi
  else
    echo "read BAM, $threads thread(s): skipped ($reader not built)"
  fi
done

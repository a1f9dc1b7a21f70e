#!/usr/bin/env bash
# Event discovery beside its peers on the same simulated reads.
#  1. Spliced pairs from a gene set on the whole ce2chrX (GT..AG introns on
#     both strands, 100-base mates): the junction aligner and hisat2, both at
#     ZANDREL_BENCH_THREADS threads (default 8): reads/s and junction recall/precision against the planted
#     introns (the junction BED for this library; N operations seen in at
#     least 2 reads for hisat2).
#  2. Planted 1-16 base indels in 400 kb of ce2chrX: the DNA aligner's indel
#     VCF beside bcftools mpileup | call on bwa mem alignments, recall and
#     precision after bcftools norm -f.
#   N=pairs bench/junction_bench.sh        (N default 1,000,000)
# Index building is not timed.  Needs a build in $BUILD_DIR (default build/).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
zandrel=$build/zandrel
pairs=${N:-1000000}
threads=${ZANDREL_BENCH_THREADS:-8}
data=${ZANDREL_SHARED_DATA:-$top/../shared/data}
tools=$top/tests/tools
[ -f "$data/ce2chrX.fa.gz" ] || { echo "ce2chrX.fa.gz is not in $data: set ZANDREL_SHARED_DATA" >&2; exit 1; }
[ -x "$zandrel" ] || { echo "build first: $zandrel missing" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/junction-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# --- spliced pairs -----------------------------------------------------------
mkdir splice && cd splice
python3 "$tools/events_fixture.py" splice . --genome "$data/ce2chrX.fa.gz" --skip 0 --length 30000000 \
  --pairs "$pairs" --seed 21
"$zandrel" buildindex -o zidx ref.fa >/dev/null 2>&1
hisat2-build -p "$threads" ref.fa hs >/dev/null 2>&1
timed() {  # seconds of the command
  /usr/bin/time -f '%e' -o time.txt "$@" >/dev/null 2>&1
  cat time.txt
}
zsec=$(timed "$zandrel" junction -i zidx -r r1.fq -R r2.fq -T "$threads" -o z.bam)
hsec=$(timed sh -c "hisat2 -p $threads -x hs -1 r1.fq -2 r2.fq 2>/dev/null | samtools view -b -o hs.bam")
samtools view hs.bam >hs.sam
python3 "$tools/events_check.py" sam-introns hs.sam --min-reads 2 >hs.bed
zj=$(python3 "$tools/events_check.py" bed z.bam.junction.bed truth.bed | grep '^introns') || true
hj=$(python3 "$tools/events_check.py" bed hs.bed truth.bed --plain | grep '^introns') || true
field() { sed -n "s/.*$1 \([0-9.]*\).*/\1/p" <<<"$2"; }
zr=$(field recall "$zj"); zp=$(field precision "$zj")
hr=$(field recall "$hj"); hp=$(field precision "$hj")
zrate=$(echo "2 * $pairs / $zsec" | bc -l); hrate=$(echo "2 * $pairs / $hsec" | bc -l)
cd ..

# --- planted indels ----------------------------------------------------------
mkdir indels && cd indels
python3 "$tools/events_fixture.py" indels . --genome "$data/ce2chrX.fa.gz" --seed 22
samtools faidx ref.fa
"$zandrel" buildindex -o zidx ref.fa >/dev/null 2>&1
bwa index ref.fa >/dev/null 2>&1
"$zandrel" align -t 1 -i zidx -r r1.fq -R r2.fq -T "$threads" -I 16 -o z.bam >/dev/null 2>&1
bwa mem -t "$threads" ref.fa r1.fq r2.fq 2>/dev/null | samtools sort -o bwa.bam - 2>/dev/null
samtools index bwa.bam
bcftools mpileup -f ref.fa bwa.bam 2>/dev/null | bcftools call -mv -V snps -o bwa.vcf 2>/dev/null
norm() { bcftools norm -f ref.fa "$1" -Oz -o "$2" 2>/dev/null; tabix -f -p vcf "$2"; }
norm truth.vcf truth.vcf.gz
score() {
  norm "$1" "$2.vcf.gz"
  bcftools isec -p "$2" "$2.vcf.gz" truth.vcf.gz
  python3 "$tools/events_check.py" isec "$2"
}
zi=$(score z.bam.indel.vcf isec_z); bi=$(score bwa.vcf isec_bwa)
zir=$(field recall "$zi"); zip=$(field precision "$zi")
bir=$(field recall "$bi"); bip=$(field precision "$bi")

ratio() { echo "$1 / $2" | bc -l | xargs printf '%.3f'; }
echo "== $pairs spliced pairs on ce2chrX, $threads threads"
echo "throughput ratio junction/hisat2: $(ratio "$zrate" "$hrate")   (the fair one: same reads, threads, BAM out)"
echo "junction recall ratio: $(ratio "$zr" "$hr")   precision ratio: $(ratio "$zp" "$hp")"
printf '%-22s %12s %8s %10s\n' tool reads/s recall precision
printf '%-22s %12.0f %8s %10s\n' "junction -T $threads" "$zrate" "$zr" "$zp"
printf '%-22s %12.0f %8s %10s\n' "hisat2 -p $threads" "$hrate" "$hr" "$hp"
echo "== planted 1-16 base indels, 400 kb of ce2chrX"
echo "indel recall ratio align/bcftools: $(ratio "$zir" "$bir")   precision ratio: $(ratio "$zip" "$bip")"
printf '%-30s %8s %10s\n' caller recall precision
printf '%-30s %8s %10s\n' "align -I 16 indel VCF" "$zir" "$zip"
printf '%-30s %8s %10s\n' "bwa mem + bcftools call" "$bir" "$bip"

#!/usr/bin/env bash
# SNP calling on the whole ce2chrX at 30x beside the bcftools pipeline, on
# the same coordinate-sorted BAM: wall time and peak memory of pelmark at 1
# and N threads (ZANDREL_BENCH_THREADS, default 8) and of `bcftools mpileup -f ref | bcftools call -mv`, and
# each caller's F1 against the planted SNPs (half homozygous, half
# heterozygous, one every ~1,000 bases).
#   bench/pelmark_vs_bcftools.sh [path/to/zandrel]
# BENCH_KEEP=dir keeps the simulated data there (and reuses it).
set -euo pipefail
root=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
zandrel=${1:-${ZANDREL:-$root/build/zandrel}}
data="${ZANDREL_SHARED_DATA:-$root/../shared/data}"
[ -f "$data/ce2chrX.fa.gz" ] || { echo "ce2chrX.fa.gz not found under $data"; exit 1; }
[ -x "$zandrel" ] || { echo "build the harness first (cmake --build build)"; exit 1; }
for tool in bwa dwgsim samtools bcftools; do command -v $tool >/dev/null || { echo "$tool missing"; exit 1; }; done
py=/usr/bin/python3
threads=${ZANDREL_BENCH_THREADS:-8}
tools="$root/tests/tools"

if [ -n "${BENCH_KEEP:-}" ]; then
  work=$BENCH_KEEP; mkdir -p "$work"
else
  work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
fi
cd "$work"
if [ ! -f sorted.bam ]; then
  length=$(gunzip -c "$data/ce2chrX.fa.gz" | grep -v '^>' | tr -d '\n' | wc -c)
  "$py" "$tools/snp_truth_fixture.py" --genome "$data/ce2chrX.fa.gz" --start 0 --length "$length" \
    --snps $((length / 1000)) --out .
  bwa index ref.fa 2>/dev/null
  for h in 1 2; do
    dwgsim -z $h -C 15 -1 100 -2 100 -d 300 -s 30 -e 0.005 -E 0.005 -r 0 -R 0 -y 0 hap$h.fa sim$h >/dev/null 2>&1
  done
  cat sim1.bwa.read1.fastq.gz sim2.bwa.read1.fastq.gz >r1.fq.gz
  cat sim1.bwa.read2.fastq.gz sim2.bwa.read2.fastq.gz >r2.fq.gz
  bwa mem -t "$threads" ref.fa r1.fq.gz r2.fq.gz 2>/dev/null | samtools sort -@ 4 -o sorted.bam - 2>/dev/null
  samtools index sorted.bam
  samtools faidx ref.fa
fi

rm -f table
measure() {
  local label=$1; shift
  sync
  /usr/bin/time -v -o "$label.time" "$@" >"$label.out" 2>&1 || { echo "$label failed:"; tail -20 "$label.out"; exit 1; }
  local wall rss
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$label.time" |
    awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }')
  rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$label.time")
  echo "$label $wall $rss" >>table
}
measure pelmark_T1 "$zandrel" pelmark -i sorted.bam -b -g ref.fa -o pelmark_T1.vcf -T 1
measure "pelmark_T$threads" "$zandrel" pelmark -i sorted.bam -b -g ref.fa -o pelmark_Tn.vcf -T "$threads"
measure bcftools bash -c "bcftools mpileup -f ref.fa sorted.bam 2>/dev/null | bcftools call -mv -Ov -o bcftools.vcf"
diff <(grep -v '^#' pelmark_T1.vcf | sort) <(grep -v '^#' pelmark_Tn.vcf | sort) >/dev/null ||
  { echo "pelmark -T 1 and -T $threads differ"; exit 1; }

echo "SNP calling of ce2chrX at 30x ($(samtools view -c sorted.bam) alignments, $(wc -l <truth.tsv) planted SNPs)"
awk -v n="$threads" 'NR == FNR { t[$1] = $2; m[$1] = $3; next }
     END {
       printf "%-12s %10s %14s %18s\n", "caller", "wall (s)", "peak RSS (MB)", "bcftools/caller"
       split("pelmark_T1 pelmark_T" n " bcftools", order, " ")
       for (i = 1; i <= 3; i++) { k = order[i]
         printf "%-12s %10.2f %14.1f %18.2f\n", k, t[k], m[k] / 1024, t["bcftools"] / t[k] }
     }' table /dev/null
# Every base seen once is an ALT allele by default (-n 1): at 30x a read
# error beside a true SNP adds a second allele.  With -n 2 the alleles, not
# only the sites, can be scored fairly against the genotyping caller.
"$zandrel" pelmark -i sorted.bam -b -g ref.fa -o pelmark_n2.vcf -T "$threads" -n 2 >pelmark_n2.out 2>&1
"$py" "$tools/snp_truth_check.py" score truth.tsv pelmark_T1.vcf pelmark_n2.vcf bcftools.vcf

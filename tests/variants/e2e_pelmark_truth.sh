#!/usr/bin/env bash
# Planted SNPs (half homozygous, half heterozygous) in read pairs simulated
# at 30x from a window of the real chrX around the 15,000,000-base block
# boundary, aligned with bwa mem and coordinate-sorted: the SNP caller
# against the truth and against bcftools on the same BAM, its depth counts
# against samtools mpileup, -T 1 against -T 4, and sorted against unsorted
# input.
set -euo pipefail
data="${ZANDREL_SHARED_DATA:-$SRC_DIR/../shared/data}"
genome="$data/ce2chrX.fa.gz"
for tool in bwa dwgsim samtools bcftools; do
  command -v $tool >/dev/null || { echo "skipped: $tool missing"; exit 0; }
done
[ -f "$genome" ] || { echo "skipped: $genome missing"; exit 0; }
py="${PYTHON_DEBIAN:-/usr/bin/python3}"
check="$SRC_DIR/tests/tools/snp_truth_check.py"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

start=14850000 length=300000
"$py" "$SRC_DIR/tests/tools/snp_truth_fixture.py" --genome "$genome" --start $start --length $length \
  --snps 150 --near 15000000 --out .
bwa index window.fa 2>/dev/null
for h in 1 2; do
  dwgsim -z $h -C 15 -1 100 -2 100 -d 300 -s 30 -e 0.005 -E 0.005 -r 0 -R 0 -y 0 hap$h.fa sim$h >/dev/null 2>&1
done
cat sim1.bwa.read1.fastq.gz sim2.bwa.read1.fastq.gz >r1.fq.gz
cat sim1.bwa.read2.fastq.gz sim2.bwa.read2.fastq.gz >r2.fq.gz
# Aligned to the window, then placed at the window's real offset.
bwa mem -t 2 window.fa r1.fq.gz r2.fq.gz 2>/dev/null |
  awk -v off=$start -v len=$((start + length)) 'BEGIN{OFS="\t"}
    /^@SQ/{print "@SQ\tSN:chrX\tLN:" len; next} /^@/{print; next}
    {if ($4 > 0) $4 += off; if ($8 > 0) $8 += off; print}' |
  samtools view -b -o unsorted.bam - 2>/dev/null
samtools sort -o sorted.bam unsorted.bam 2>/dev/null
samtools index sorted.bam
samtools faidx ref.fa

"$ZANDREL" pelmark -i sorted.bam -b -g ref.fa -o t1.vcf -T 1 >t1.log 2>&1 || { cat t1.log; exit 1; }
"$ZANDREL" pelmark -i sorted.bam -b -g ref.fa -o t4.vcf -T 4 >t4.log 2>&1 || { cat t4.log; exit 1; }
if ! diff <(grep -v '^#' t1.vcf | sort) <(grep -v '^#' t4.vcf | sort) >/dev/null; then
  echo "-T 1 and -T 4 give different rows"; exit 1
fi
grep -q "Completed successfully" t4.log
# Mates are paired by name: the aligner's own order (mates on adjacent
# lines) and coordinate order give the same calls.
"$ZANDREL" pelmark -i unsorted.bam -b -g ref.fa -o unsorted.vcf -T 2 >unsorted.log 2>&1 || { cat unsorted.log; exit 1; }
if ! diff <(grep -v '^#' t1.vcf | sort) <(grep -v '^#' unsorted.vcf | sort) >/dev/null; then
  echo "unsorted and coordinate-sorted input give different rows"; exit 1
fi
[ -z "$(ls | grep temp-snps || true)" ] || { echo "temporary files left"; exit 1; }

bcftools mpileup -f ref.fa sorted.bam 2>/dev/null | bcftools call -mv -Ov -o bcf.vcf 2>/dev/null
"$py" "$check" score truth.tsv t1.vcf bcf.vcf
boundary=$(awk '$2 > 14999900 && $2 < 15000100 {printf "%s ", $2}' truth.tsv)
[ $(wc -w <<<"$boundary") -ge 3 ] || { echo "fixture lacks SNPs around the block boundary"; exit 1; }
"$py" "$check" require truth.tsv t1.vcf 0.95 $boundary
# The two callers agree on nearly every site.
"$py" - t1.vcf bcf.vcf <<'PY'
import sys
def sites(p):
    s = set()
    for l in open(p):
        if l[0] != "#" and "INDEL" not in l:
            c = l.split("\t")
            if len(c[3]) == 1:
                s.add((c[0], int(c[1])))
    return s
a, b = sites(sys.argv[1]), sites(sys.argv[2])
j = len(a & b) / len(a | b)
print("sites shared with bcftools: %d of %d (Jaccard %.3f)" % (len(a & b), len(a | b), j))
sys.exit(0 if j >= 0.9 else 1)
PY

# Depth counts without trimming, against samtools mpileup (overlapping
# mates counted once, bases below quality 13 left out).
"$ZANDREL" pelmark -i sorted.bam -b -g ref.fa -o t0.vcf -t 0 -T 2 >t0.log 2>&1 || { cat t0.log; exit 1; }
awk '{print $1 "\t" $2 - 1 "\t" $2}' truth.tsv >sites.bed
samtools mpileup -A -B -Q 13 -q 0 -d 0 -f ref.fa -l sites.bed sorted.bam 2>/dev/null >mpileup.txt
"$py" "$check" counts truth.tsv t0.vcf mpileup.txt
echo "pelmark truth test passed"

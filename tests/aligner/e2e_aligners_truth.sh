#!/usr/bin/env bash
# Placement truth of both short-read aligners against bwa mem on the same
# seeded dwgsim pairs (errors, SNPs, indels): a generated 1 Mb reference
# with diverged repeats, and 2 Mb of the real genome when the shared data is
# there.  The checkers are first shown to hold on bwa mem's output and to
# reject a copy of it with faults put in.
set -euo pipefail
tools="$SRC_DIR/tests/tools"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "FAIL: $*"; exit 1; }
check() { python3 "$tools/align_check.py" "$@"; }
fraction() { check accuracy "$@" | awk '{print $3}'; }
wrong() { check accuracy "$@" | awk '{print $4}'; }
at_least() { python3 -c "import sys; sys.exit(0 if $1 >= $2 else 1)"; }
aligner=yes
grep -qw align <<<"$("$ZANDREL" 2>&1 || true)" || aligner=

truth_case() {
  local name=$1 pairs=$2 margin=$3
  python3 "$tools/align_fixture.py" reads $name.fa $name --pairs "$pairs" --seed 31
  bwa index $name.fa >/dev/null 2>&1
  bwa mem -t 4 $name.fa ${name}_1.fq.gz ${name}_2.fq.gz 2>/dev/null | samtools view -b -o $name-bwa.bam
  local peer peer_clean peer_wrong
  peer=$(fraction $name-bwa.bam)
  peer_wrong=$(wrong $name-bwa.bam)
  peer_clean=$(fraction $name-bwa.bam --no-indel)
  at_least "$peer" 0.95 || fail "$name: checker finds bwa mem placing only $peer"
  check nm $name-bwa.bam $name.fa >/dev/null || fail "$name: NM checker rejects bwa mem"
  echo "$name: bwa mem places $peer ($peer_clean of the ends without an indel)"
  if [ -z "$aligner" ]; then
    echo "skipped: aligner not in this build"
    return
  fi
  timeout 600 "$ZANDREL" buildindex -o $name-idx $name.fa >/dev/null 2>&1 || fail "$name: index build"
  for tool in align junction; do
    local opts=() out=$name-$tool.bam
    [ "$tool" = align ] && opts=(-t 1)
    timeout 600 "$ZANDREL" $tool "${opts[@]}" -i $name-idx -r ${name}_1.fq.gz -R ${name}_2.fq.gz -o $out -T 4 \
      >$out.log 2>&1 || fail "$name $tool: $(tail -5 $out.log)"
    samtools quickcheck $out || fail "$name $tool: quickcheck"
    check flagstat $out $out.summary || fail "$name $tool: flagstat against the summary"
    check mapq $out || fail "$name $tool: MAPQ"
    check nm $out $name.fa >/dev/null || fail "$name $tool: NM against calmd: $(check nm $out $name.fa)"
    local own own_clean own_wrong
    own=$(fraction $out)
    own_clean=$(fraction $out --no-indel)
    own_wrong=$(wrong $out)
    echo "$name $tool: places $own ($own_clean without an indel), $own_wrong elsewhere (bwa mem $peer_wrong)"
    # Pairs with equally good placements in tandem repeats stay unmapped
    # where bwa mem picks one by its insert-size model: the margin, wider on
    # the real genome.  Placing reads elsewhere is never allowed more often
    # than bwa mem does.
    at_least "$own_clean" "$peer_clean - $margin" || fail "$name $tool: $own_clean of the ends without an indel placed, bwa mem $peer_clean"
    at_least "$own" "$peer - $margin" || fail "$name $tool: $own placed, bwa mem $peer"
    at_least "$peer_wrong + 0.002" "$own_wrong" || fail "$name $tool: $own_wrong placed elsewhere, bwa mem $peer_wrong"
  done
}

python3 "$tools/align_fixture.py" reference gen.fa --seed 30 --length 1000000
# The checkers hold on bwa mem's output and reject faults put into it.
truth_case gen 4000 0.005
samtools view -h gen-bwa.bam | awk 'BEGIN {OFS = "\t"} /^@/ {print; next} NR % 50 == 0 && $4 > 20 {$4 -= 10} {print}' |
  samtools view -b -o shifted.bam
at_least "$(fraction gen-bwa.bam) - 0.015" "$(fraction shifted.bam)" || fail "accuracy checker misses shifted records"
samtools view -h gen-bwa.bam | awk 'BEGIN {OFS = "\t"} /^@/ {print; next} NR == 300 {sub(/NM:i:/, "NM:i:1")} {print}' |
  samtools view -b -o badnm.bam
check nm badnm.bam gen.fa >/dev/null && fail "NM checker misses a wrong NM"
samtools view -h gen-bwa.bam | awk 'BEGIN {OFS = "\t"} /^@/ {print; next} NR == 40 {$5 = 37} {print}' | samtools view -b -o badq.bam
check mapq badq.bam >/dev/null && fail "MAPQ checker misses MAPQ 37"
if [ -n "$aligner" ]; then
  awk -F'\t' 'BEGIN {OFS = "\t"} $1 == "Singleton_fragments" {$2 += 1} {print}' gen-align.bam.summary >off.summary
  check flagstat gen-align.bam off.summary >/dev/null && fail "flagstat checker misses a wrong summary"
fi

shared=${ZANDREL_SHARED_DATA:-$SRC_DIR/../shared/data}
if [ -s "$shared/ce2chrX.fa.gz" ] && [ "${ZANDREL_SANITIZED:-0}" != 1 ]; then
  python3 "$tools/align_fixture.py" reference real.fa --seed 0 --genome "$shared/ce2chrX.fa.gz" --start 4000000 --length 2000000
  truth_case real 5000 0.02
else
  echo "the real-genome case is not run (no shared genome, or a sanitizer build)"
fi
echo ok

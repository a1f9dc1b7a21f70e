#!/usr/bin/env bash
# Both short-read aligners on a generated 600 kb reference with seeded
# dwgsim pairs: the same records at 1 and 8 threads in input order, in SAM,
# BAM, kept-order BAM and coordinate-sorted BAM (whose own index answers
# region queries as samtools' index does), from gzip, plain and BAM input
# and from a real R process; reads of an exactly duplicated segment are
# unmapped by default and reported twice with --multiMapping -B 2.
set -euo pipefail
grep -qw align <<<"$("$ZANDREL" 2>&1 || true)" || { echo "skipped: aligner not in this build"; exit 0; }
tools="$SRC_DIR/tests/tools"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
cat >run.R <<'EOF'
a <- commandArgs(trailingOnly = TRUE)
dyn.load(a[1])
args <- a[-(1:2)]
# Twice in one process: the second run must not see the first one's state.
for (k in 1:2) invisible(.C(a[2], length(args), paste(args, collapse = ",")))
cat("R process still alive\n")
EOF
mkdir w && cd w
fail() { echo "FAIL: $*"; exit 1; }
check() { python3 "$tools/align_check.py" "$@" || fail "$tool: check $1"; }
run() { timeout 300 "$ZANDREL" "$@"; }

python3 "$tools/align_fixture.py" reference ref.fa --seed 21 --length 600000
python3 "$tools/align_fixture.py" reads ref.fa sim --pairs 3000 --seed 22
python3 "$tools/align_fixture.py" duplicated dup.fa dup --seed 23
run buildindex -o idx ref.fa >/dev/null 2>&1 || fail "index build"
run buildindex -o dupidx dup.fa >/dev/null 2>&1 || fail "duplicated index build"
samtools import -1 sim_1.fq -2 sim_2.fq -o in.bam 2>/dev/null || fail "samtools import"
in=(-r sim_1.fq -R sim_2.fq)

for tool in align junction; do
  opts=()
  [ "$tool" = align ] && opts=(-t 1)
  a() { run "$tool" "${opts[@]}" "$@" >"$tool.log" 2>&1 || fail "$tool $*: $(tail -5 "$tool.log")"; }
  p=$tool-

  a -i idx "${in[@]}" -o ${p}t1.sam --SAMoutput -T 1
  a -i idx "${in[@]}" -o ${p}t8.sam --SAMoutput -T 8
  check same ${p}t1.sam ${p}t8.sam
  check order ${p}t8.sam sim_1.fq
  check flagstat ${p}t8.sam ${p}t8.sam.summary

  a -i idx "${in[@]}" -o ${p}t8.bam -T 8
  samtools quickcheck ${p}t8.bam || fail "$tool: quickcheck"
  check same --sort ${p}t1.sam ${p}t8.bam
  check mapq ${p}t8.bam
  a -i idx "${in[@]}" -o ${p}order.bam -T 5 --keepReadOrder
  check same ${p}t1.sam ${p}order.bam

  a -i idx "${in[@]}" -o ${p}s.bam -T 4 --sortReadsByCoordinates
  [ -s ${p}s.bam.bai ] || fail "$tool: no .bai beside the sorted BAM"
  check same --sort ${p}t1.sam ${p}s.bam
  mkdir -p peer && cp ${p}s.bam peer/ && samtools index peer/${p}s.bam || fail "$tool: samtools index refused the sorted BAM"
  for region in chr1 chr2:1-1 chr2:20000-90000 chr3:150000-160000 chr1:299000-300500 chr3 chr2:179000-180000; do
    cmp <(samtools view ${p}s.bam "$region") <(samtools view peer/${p}s.bam "$region") >/dev/null ||
      fail "$tool: region $region differs between its own index and samtools'"
  done
  [ "$(samtools view -c ${p}s.bam chr1)" -gt 1000 ] || fail "$tool: region query found almost nothing"

  a -i idx -r sim_1.fq.gz -R sim_2.fq.gz -o ${p}gz.sam --SAMoutput -T 4
  check same ${p}t1.sam ${p}gz.sam
  a -i idx -r in.bam --BAMinput -o ${p}fromb.sam --SAMoutput -T 4
  check same ${p}t1.sam ${p}fromb.sam

  a -i dupidx -r dup_1.fq -R dup_2.fq -o ${p}dup.sam --SAMoutput
  [ "$(samtools view -c -F 4 ${p}dup.sam)" -eq 0 ] || fail "$tool: reads of the duplicated segment placed by default"
  a -i dupidx -r dup_1.fq -R dup_2.fq -o ${p}dupm.sam --SAMoutput --multiMapping -B 2 -T 3
  check multi ${p}dupm.sam $(($(wc -l <dup_1.fq) / 4))
  check mapq ${p}dupm.sam

  if [ "${ZANDREL_SANITIZED:-0}" != 1 ]; then
    entry=R_align_wrapper
    [ "$tool" = junction ] && entry=R_junction_wrapper
    Rscript --vanilla ../run.R "$RZANDREL_SO" "$entry" "$tool" "${opts[@]}" -i idx "${in[@]}" -o ${p}r.sam --SAMoutput -T 4 \
      >${p}r.log 2>&1 || fail "$tool from R: $(tail -5 ${p}r.log)"
    [ "$(grep -c "Completed successfully" ${p}r.log)" -eq 2 ] && grep -q "R process still alive" ${p}r.log ||
      fail "$tool from R: not two successful runs: $(tail -5 ${p}r.log)"
    check same ${p}t1.sam ${p}r.sam
  fi
done
! ls -a | grep -q -i 'temp' || fail "temporary file left: $(ls -a | grep -i temp)"
echo ok

#!/usr/bin/env bash
# Failing runs of both short-read aligners: each ends within a time limit
# with status 1 and a message, never reports success, and leaves neither
# its output nor a temporary file; a device named as output survives.
set -euo pipefail
grep -qw align <<<"$("$ZANDREL" 2>&1 || true)" || { echo "skipped: aligner not in this build"; exit 0; }
tools="$SRC_DIR/tests/tools"
work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
cd "$work"
fail() { echo "FAIL: $*"; exit 1; }

python3 "$tools/align_fixture.py" reference ref.fa --seed 41 --length 200000
python3 "$tools/align_fixture.py" reads ref.fa sim --pairs 600 --seed 42
timeout 300 "$ZANDREL" buildindex -o idx ref.fa >/dev/null 2>&1 || fail "index build"
head -n 800 sim_2.fq >short_2.fq
head -n 1001 sim_1.fq >cut_1.fq
head -n 1000 sim_2.fq >cut_2.fq
head -c 30000 sim_1.fq.gz >cutgz_1.fq.gz
mkdir cutidx && cp idx.* cutidx/ && head -c 20000 idx.00.b.tab >cutidx/idx.00.b.tab
mkdir cutarray && cp idx.* cutarray/ && head -c 5000 idx.00.b.array >cutarray/idx.00.b.array
mkdir ro && chmod 500 ro
samtools import -1 sim_1.fq -2 sim_2.fq -o in.bam 2>/dev/null || fail "samtools import"
head -c $(($(stat -c %s in.bam) / 2)) in.bam >cut.bam
mkdir out

# what # message pattern # output that must not exist # arguments after the tool's own
cases=$(
  cat <<'EOF'
unequal mate files#different amounts of reads#out/u.bam#-i idx -r sim_1.fq -R short_2.fq -o out/u.bam
unequal mate files, SAM at 8 threads#different amounts of reads#out/u.sam#-i idx -r sim_1.fq -R short_2.fq -o out/u.sam --SAMoutput -T 8
unequal mate files, kept order#different amounts of reads#out/u.bam#-i idx -r sim_1.fq -R short_2.fq -o out/u.bam --keepReadOrder -T 4
unequal mate files, sorted#different amounts of reads#out/u.bam#-i idx -r sim_1.fq -R short_2.fq -o out/u.bam --sortReadsByCoordinates -T 4
missing index#index#out/m.bam#-i nothere/idx -r sim_1.fq -R sim_2.fq -o out/m.bam
truncated index table#index\|error#out/c.bam#-i cutidx/idx -r sim_1.fq -R sim_2.fq -o out/c.bam -T 2
truncated index array#index\|error#out/c.bam#-i cutarray/idx -r sim_1.fq -R sim_2.fq -o out/c.bam -T 2
threads over the limit#-T\|thread#out/x.bam#-i idx -r sim_1.fq -R sim_2.fq -o out/x.bam -T 99
no output name#-o\|output#-#-i idx -r sim_1.fq -R sim_2.fq
missing read file#Unable\|open\|exist#out/x.bam#-i idx -r nothere.fq -R sim_2.fq -o out/x.bam
output directory missing#Unable to open#nodir/x.bam#-i idx -r sim_1.fq -R sim_2.fq -o nodir/x.bam
output directory a regular file#Unable to open#-#-i idx -r sim_1.fq -R sim_2.fq -o ref.fa/x.bam
pair files ending mid-record#middle of a read#out/mid.sam#-i idx -r cut_1.fq -R cut_2.fq -o out/mid.sam --SAMoutput -T 4
read file ending mid-record#middle of a read#out/mid.bam#-i idx -r cut_1.fq -o out/mid.bam --sortReadsByCoordinates -T 4
BAM input cut short#BAM\|truncated\|incomplete\|middle#out/b.bam#-i idx -r cut.bam --BAMinput -o out/b.bam -T 2
gzip read file cut short#gzip\|middle of a read\|truncated\|incomplete#out/gz.bam#-i idx -r cutgz_1.fq.gz -o out/gz.bam -T 2
EOF
)
. "$SRC_DIR/tests/testkit/full_device.sh"
if make_full_device full; then
  cases+=$'\n''full disk, BAM#cannot finish the BAM#-#-i idx -r sim_1.fq -R sim_2.fq -o full -T 4'
  cases+=$'\n''full disk, SAM#cannot finish the SAM#-#-i idx -r sim_1.fq -R sim_2.fq -o full --SAMoutput -T 4'
  cases+=$'\n''full disk, kept order#cannot finish#-#-i idx -r sim_1.fq -R sim_2.fq -o full --keepReadOrder -T 4'
fi
if [ "$(id -u)" != 0 ]; then
  cases+=$'\n''unwritable output directory#Unable to open#ro/x.bam#-i idx -r sim_1.fq -R sim_2.fq -o ro/x.bam'
fi

for tool in align junction; do
  opts=()
  [ "$tool" = align ] && opts=(-t 1)
  all_cases=$cases
  [ "$tool" = align ] && all_cases+=$'\n''sequencing type 2#type#out/x.bam#-t 2 -i idx -r sim_1.fq -R sim_2.fq -o out/x.bam'
  while IFS='#' read -r what pattern output args; do
    [ -n "$what" ] || continue
    ran=$((${ran:-0} + 1))
    set +e
    # shellcheck disable=SC2086
    msg=$(timeout 120 "$ZANDREL" $tool "${opts[@]}" $args 2>&1)
    rc=$?
    set -e
    [ $rc -ne 124 ] || fail "$tool, $what: hangs"
    [ $rc -eq 1 ] || fail "$tool, $what: status $rc: $(tail -3 <<<"$msg")"
    grep -qi -- "$pattern" <<<"$msg" || fail "$tool, $what: no message matching '$pattern': $(tail -5 <<<"$msg")"
    ! grep -q "Completed successfully" <<<"$msg" || fail "$tool, $what: reported success"
    # Under the sanitizers a fault also ends with status 1: look for its report.
    ! grep -q "Sanitizer\|runtime error:" <<<"$msg" || fail "$tool, $what: $(grep -m 3 "Sanitizer\|runtime error:" <<<"$msg")"
    if [ "$output" != - ]; then
      [ ! -e "$output" ] || fail "$tool, $what: $output left behind"
      [ ! -e "$output.bai" ] && [ ! -e "$output.summary" ] || fail "$tool, $what: reports left beside $output"
    fi
    [ ! -e full ] || [ -c full ] || fail "$tool, $what: the device named as output is gone"
    # Temporary files live beside the output.
    left=$(find . -maxdepth 2 -newer ref.fa \( -name '*core-temp*' -o -name '*temp-sort*' -o -name '*sortedbin*' \) 2>/dev/null || true)
    [ -z "$left" ] || fail "$tool, $what: temporary files left: $left"
  done <<<"$all_cases"
done
echo "ok: $ran failing runs"


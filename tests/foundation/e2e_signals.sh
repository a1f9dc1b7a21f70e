#!/usr/bin/env bash
# SIGINT and SIGTERM sent again and again to tools while they run: each run
# completes with status 0 and the same output as a run left alone, leaves
# no temporary file, and no console text comes from a worker thread (the
# harness reports such text on its standard error, as R's console is not
# thread-safe).
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "FAIL: $*"; exit 1; }
Z=$ZANDREL
py=${PYTHON_DEBIAN:-python3}
tools="$SRC_DIR/tests/tools"

"$py" "$tools/align_fixture.py" reference ref.fa --seed 21 --length 300000
"$py" "$tools/align_fixture.py" reads ref.fa sim --pairs 25000 --seed 22
"$py" - <<'PY'
import random
r = random.Random(23)
seq = "".join(l.strip() for l in open("ref.fa") if not l.startswith(">"))
with open("long.fq", "w") as f:
    for i in range(1500):
        s = r.randint(0, len(seq) - 3000)
        read = seq[s:s + 2000]
        f.write("@l%d\n%s\n+\n%s\n" % (i, read, "I" * len(read)))
with open("ann.saf", "w") as f:
    f.write("GeneID\tChr\tStart\tEnd\tStrand\n")
    for g in range(200):
        s = r.randint(1, 90000)
        f.write("G%d\tchr1\t%d\t%d\t+\n" % (g, s, s + 500))
PY
"$Z" buildindex -o idx ref.fa >/dev/null || fail "fixture index"
"$Z" align -t 1 -i idx -r sim_1.fq -R sim_2.fq -o mapped.bam -T 4 >/dev/null || fail "fixture alignment"
samtools view -h mapped.bam >mapped.sam

# What a run leaves, in a form that two runs of it can be compared by.
digest() {
  case $1 in
    bam) samtools view "$2" | LC_ALL=C sort | md5sum ;;
    vcf) grep -v '^#' "$2" | LC_ALL=C sort | md5sum ;;
    text) grep -v '^#' "$2" | md5sum ;;
    files) cat "$2".reads "$2".00.b.* | md5sum ;;  # .files names a temporary file
  esac
}

# name # output # kind # command (run in a folder of its own, run/)
rows=$(cat <<'EOF'
align, sorted BAM, long indels#s.bam#bam#$Z align -t 1 -i ../idx -r ../sim_1.fq -R ../sim_2.fq -o s.bam -T 4 --sortReadsByCoordinates -I 20
junction#j.bam#bam#$Z junction -i ../idx -r ../sim_1.fq -R ../sim_2.fq -o j.bam -T 4
zanlong#l.bam#bam#$Z zanlong -i ../idx -r ../long.fq -o l.bam -T 4
buildindex#again#files#$Z buildindex -o again ../ref.fa
pelmark#p.vcf#vcf#$Z pelmark -b -i ../mapped.bam -g ../ref.fa -o p.vcf -T 4
corvani#c.txt#text#$Z corvani -a ../ann.saf -F SAF -p -T 4 -o c.txt ../mapped.bam ../mapped.sam ../mapped.bam ../mapped.sam
EOF
)

while IFS='#' read -r name output kind command; do
  [ -n "$name" ] || continue
  rm -rf quiet run
  mkdir quiet run
  (cd quiet && eval "$command" >log 2>err) || fail "$name: the run left alone failed: $(tail -3 quiet/log)"
  cd run
  # The tool itself is the process signalled, with the default dispositions
  # (a background job of a script would start with SIGINT ignored).
  eval "set -- $command"
  "$py" -c 'import os, signal, sys
signal.signal(signal.SIGINT, signal.SIG_DFL)
os.execvp(sys.argv[1], sys.argv[1:])' "$@" >log 2>err &
  pid=$!
  # Signals only once the tool runs: its first console line is out.
  while [ ! -s log ] && kill -0 $pid 2>/dev/null; do sleep 0.01; done
  sent=0
  while kill -INT $pid 2>/dev/null; do
    kill -TERM $pid 2>/dev/null || true
    sent=$((sent + 1))
    sleep 0.1
  done
  set +e
  wait $pid
  rc=$?
  set -e
  cd ..
  [ $rc -eq 0 ] || fail "$name: status $rc after $sent signals: $(tail -3 run/log)"
  [ "$sent" -gt 1 ] || fail "$name: the run ended before it could be signalled; make it longer"
  ! grep -q "console text from a thread other than the calling one" run/err ||
    fail "$name: $(grep -m 2 'console text' run/err)"
  if [ "$kind" = bam ]; then samtools quickcheck "run/$output" || fail "$name: $output is not a whole BAM"; fi
  [ "$(digest "$kind" "run/$output")" = "$(digest "$kind" "quiet/$output")" ] ||
    fail "$name: the output differs from a run left alone"
  leftover=$(cd run && ls -A | grep -v -e '^log$' -e '^err$' -e "^$output" || true)
  [ -z "$leftover" ] || fail "$name: left behind: $leftover"
  echo "$name: $sent signals, same output"
done <<<"$rows"
echo "signals ok"

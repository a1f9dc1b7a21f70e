#!/usr/bin/env bash
# Builds indexes from the harness and checks each against its FASTA with the
# independent model checker: several chromosomes, every position (-F), and
# small memory sizes that cut blocks at chromosome starts and inside a
# 2.3 Mb chromosome (restart points inside the previous block's range).
set -euo pipefail
py="${PYTHON_DEBIAN:-/usr/bin/python3}"
tools="$SRC_DIR/tests/tools"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$py" "$tools/make_reference_fixture.py" multi "$work/multi.fa"
"$py" "$tools/make_reference_fixture.py" big "$work/big.fa"

build() {  # build <log> <args...>
  local log=$1; shift
  if ! "$ZANDREL" buildindex "$@" >"$log" 2>&1; then
    echo "build failed: $*"; tail -20 "$log"; exit 1
  fi
  grep -q "was successfully built" "$log" || { echo "no success line: $*"; exit 1; }
}
check() {  # check <expected summary pattern> <checker args...>
  local want=$1; shift
  local out
  out=$("$py" "$tools/index_model_check.py" "$@") || { echo "$out"; exit 1; }
  echo "$out"
  [[ $out =~ $want ]] || { echo "unexpected summary, wanted $want"; exit 1; }
}

build "$work/m.log" -M 100 -o "$work/multi" "$work/multi.fa"
check '^OK blocks=1 .*noninformative=10$' --index "$work/multi" --memory 100 "$work/multi.fa"
grep -q "There were 3 notes" "$work/m.log" || { echo "notes line missing"; exit 1; }
# The 17-base chromosome: one window, end entry = its start + 1 + 1210.
grep -qP '^67730\ttiny$' "$work/multi.reads" || { echo "tiny chromosome entry wrong"; cat "$work/multi.reads"; exit 1; }

build "$work/f.log" -F -M 100 -o "$work/full" "$work/multi.fa"
check '^OK blocks=1 ' --index "$work/full" --memory 100 --full "$work/multi.fa"

build "$work/k.log" -k -M 100 -o "$work/marked" "$work/multi.fa"
check '^OK blocks=1 ' --index "$work/marked" --memory 100 --mark-noninformative "$work/multi.fa"

# -M 1: a block for each of chrA and chrB's start, a cut inside chrB.
build "$work/b1.log" -M 1 -o "$work/big1" "$work/big.fa"
check '^OK blocks=4 inner_restarts=1 ' --index "$work/big1" --memory 1 "$work/big.fa"
# -M 5 holds less than the 2,000,000 bases two blocks share: the build must
# still move forward and end.
build "$work/b5.log" -M 5 -o "$work/big5" "$work/big.fa"
check '^OK blocks=[23] inner_restarts=1 ' --index "$work/big5" --memory 5 "$work/big.fa"

leftover=$(find "$work" -name 'zandrel-index-sam-*')
[ -z "$leftover" ] || { echo "temporary files left: $leftover"; exit 1; }
echo "model checks passed"

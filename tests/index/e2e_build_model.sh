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

# The checker itself must see damage: a packed base, a stored position and
# a chromosome end entry changed in copies of the index.
mutate() {  # mutate <kind>
  rm -rf "$work/mut"; mkdir "$work/mut"; cp "$work"/multi.* "$work/mut/"
  "$py" - "$work/mut/multi" "$1" <<'PY'
import struct, sys
base, kind = sys.argv[1], sys.argv[2]
if kind == "array":
    with open(base + ".00.b.array", "r+b") as f:
        f.seek(8 + 2000); b = f.read(1); f.seek(8 + 2000); f.write(bytes([b[0] ^ 0x10]))
elif kind == "tab":
    data = bytearray(open(base + ".00.b.tab", "rb").read())
    at = 34
    while True:
        n = struct.unpack_from("<i", data, at)[0]
        if n:
            value_at = at + 8 + 2 * n
            struct.pack_into("<I", data, value_at, struct.unpack_from("<I", data, value_at)[0] + 3)
            break
        at += 8
    open(base + ".00.b.tab", "wb").write(data)
else:
    rows = open(base + ".reads").read().split("\n")
    end, name = rows[0].split("\t")
    rows[0] = "%d\t%s" % (int(end) + 1, name)
    open(base + ".reads", "w").write("\n".join(rows))
PY
  if "$py" "$tools/index_model_check.py" --index "$work/mut/multi" --memory 100 "$work/multi.fa" >"$work/mut.out"; then
    echo "the checker missed a damaged $1"; exit 1
  fi
  grep -q '^FAIL ' "$work/mut.out" || { cat "$work/mut.out"; exit 1; }
}
for kind in array tab reads; do mutate $kind; done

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

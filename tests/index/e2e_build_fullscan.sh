#!/usr/bin/env bash
# The full-scan program against an index built by the harness: exact reads
# on either strand, the agreement threshold, and the chromosome filter.
set -euo pipefail
py="${PYTHON_DEBIAN:-/usr/bin/python3}"
scan="$BUILD_DIR/fullscan"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$py" "$SRC_DIR/tests/tools/make_reference_fixture.py" multi "$work/ref.fa"
"$ZANDREL" buildindex -M 100 -o "$work/idx" "$work/ref.fa" >/dev/null

fail() { echo "FAIL: $*"; printf '%s\n' "$out"; exit 1; }
# 40 bases of chr4 from its 0-based offset 125 (lines of 60 bases).
chr4=$(awk '/^>/{p=($1==">chr4")} !/^>/&&p' "$work/ref.fa" | tr -d '\n')
read=${chr4:125:40}
revcomp=$(printf '%s' "$read" | rev | tr ACGT TGCA)

out=$("$scan" -i "$work/idx" "$read")
grep -q '^Reporting threshold=80.00%$' <<<"$out" || fail "threshold line"
grep -qx "Found on positive strand (100.00%): chr4,125" <<<"$(grep -o 'Found.*' <<<"$out")" || fail "positive hit"
[ "$(grep -c 'Found on' <<<"$out")" = 1 ] || fail "exactly one hit expected"
grep -q '^Finished.$' <<<"$out" || fail "finish line"

out=$("$scan" -i "$work/idx" "$(tr ACGT acgt <<<"$revcomp")")
grep -q "Found on negative strand (100.00%): chr4,125" <<<"$out" || fail "negative hit of a lower-case read"

# 10 bases at 0.8: the threshold is 7, so 3 disagreements still report.
ten=${chr4:300:10}
mutated=$(printf '%s' "$ten" | tr ACGT CATG | cut -c1-3)${ten:3:7}
out=$("$scan" -i "$work/idx" -c chr4 "$mutated")
grep -q "Found on positive strand (70.00%): chr4,300" <<<"$out" || fail "70% hit at the default threshold"
out=$("$scan" -i "$work/idx" -c chr4 -m 1 "$mutated")
grep -q "chr4,300" <<<"$out" && fail "-m 1 must not report 3 disagreements"

# -c limits the report to one chromosome.
out=$("$scan" -i "$work/idx" -c chr1 "$read")
grep -q 'Found on' <<<"$out" && fail "-c chr1 reported a chr4 hit"

out=$("$scan" 2>&1) && fail "usage must fail"
grep -q '^ ./zandrel-fullscan \[options\] -i <index_name> <read_string>$' <<<"$out" || fail "usage text"
out=$("$scan" -i "$work/none" ACGTACGTAC 2>&1) && fail "a missing index must fail"
echo "fullscan checks passed"

#!/usr/bin/env bash
# Rzandrel.so exports exactly the entry points the sources define, leaves
# Rprintf and R_CStackLimit to R, and never reaches the standard streams or
# ends the process itself.
set -euo pipefail
so="$RZANDREL_SO"
fail=0
defined=$(nm -D --defined-only "$so" | awk '{print $3}' | sed 's/@.*//' | sort -u)
expected=$(bash "$SRC_DIR/tests/tools/exported_entries.sh" "$SRC_DIR")
if [ "$defined" != "$expected" ]; then
  echo "exported symbols differ from the entry points defined:"
  diff <(printf '%s\n' "$expected") <(printf '%s\n' "$defined") || true
  fail=1
fi
# Exported by name though no bridge calls it.
for sym in detectionCall_Main; do
  grep -qx "$sym" <<<"$defined" || { echo "$sym is not exported"; fail=1; }
done
undefined=$(nm -D --undefined-only "$so" | awk '{print $2}' | sed 's/@.*//' | sort -u)
for sym in Rprintf R_CStackLimit; do
  if ! grep -qx "$sym" <<<"$undefined"; then echo "$sym should be left undefined for R"; fail=1; fi
done
for sym in printf __printf_chk puts putchar perror exit _exit abort stdout stderr _ZSt4cout _ZSt4cerr _ZSt4clog; do
  if grep -qx "$sym" <<<"$undefined"; then echo "Rzandrel.so references $sym"; fail=1; fi
done
exit $fail

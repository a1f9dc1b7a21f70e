#!/usr/bin/env bash
# The two set-up commands on a copy of the checkout with a broken build:
# each fails and shows the build's own error, never an empty screen.  A
# header broken at its top fails the first compile at once, so no case
# builds the library.
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $1"; [ -z "${2:-}" ] || tail -20 <<<"$2"; exit 1; }

# script | file broken | text put at its top | what the output must show
cases=$(
  cat <<'EOF'
run_demo.sh|CMakeLists.txt|broken_on_purpose(|CMake Error
run_demo.sh|src/foundation/zandrel.h|#error broken on purpose|error broken on purpose
run_tests.sh|CMakeLists.txt|broken_on_purpose(|CMake Error
run_tests.sh|src/foundation/zandrel.h|#error broken on purpose|error broken on purpose
EOF
)
while IFS='|' read -r script file text shown; do
  copy="$work/copy"
  rm -rf "$copy" && mkdir "$copy"
  (cd "$SRC_DIR" && cp -r CMakeLists.txt run_demo.sh run_tests.sh src host tests bench scripts examples "$copy/")
  { echo "$text"; cat "$copy/$file"; } >"$copy/$file.new" && mv "$copy/$file.new" "$copy/$file"
  status=0
  out=$(timeout 600 "$copy/$script" 2>&1) || status=$?
  [ "$status" != 0 ] || fail "$script with a broken $file reported success" "$out"
  [ "$status" != 124 ] || fail "$script with a broken $file hangs" "$out"
  grep -qF -- "$shown" <<<"$out" || fail "$script with a broken $file does not show '$shown'" "$out"
done <<<"$cases"
echo "set-up errors shown"

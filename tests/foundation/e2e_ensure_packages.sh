#!/usr/bin/env bash
# The package step of the two README commands: nothing is installed when
# every package is present; a missing one is installed as root and named,
# with a failure, without root rights.  apt-get and id are stand-ins here.
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
cat >"$work/bin/apt-get" <<'STUB'
#!/bin/sh
echo "apt-get $*" >>"$FAKE_LOG"
STUB
printf '#!/bin/sh\necho "$FAKE_UID"\n' >"$work/bin/id"
chmod +x "$work/bin/apt-get" "$work/bin/id"
export FAKE_LOG="$work/apt.log" PATH="$work/bin:$PATH"
ensure="$SRC_DIR/scripts/ensure-packages.sh"
fail() { echo "$1"; [ -f "$FAKE_LOG" ] && cat "$FAKE_LOG"; exit 1; }

# The lists themselves: every package there is installed on a test machine.
out=$(FAKE_UID=1000 "$ensure" "$SRC_DIR/scripts/packages-build.txt" "$SRC_DIR/scripts/packages-test.txt" 2>&1) ||
  fail "present packages were reported missing: $out"
[ -z "$out" ] && [ ! -f "$FAKE_LOG" ] || fail "something was installed or printed although all is present: $out"

printf '# a comment\nbash\nzandrel-no-such-package\n' >"$work/list.txt"
if out=$(FAKE_UID=1000 "$ensure" "$work/list.txt" 2>&1); then fail "a missing package passed without root"; fi
grep -q "needed and not installed: zandrel-no-such-package$" <<<"$out" || fail "no clear message: $out"
grep -q "apt-get install zandrel-no-such-package$" <<<"$out" || fail "no install hint: $out"
[ ! -f "$FAKE_LOG" ] || fail "installing was tried without root"

FAKE_UID=0 "$ensure" "$work/list.txt" >/dev/null
grep -q "install -y -qq zandrel-no-such-package$" "$FAKE_LOG" || fail "the missing package was not installed as root"

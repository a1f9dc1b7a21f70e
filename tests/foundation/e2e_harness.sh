#!/usr/bin/env bash
# The harness refuses an unknown tool name with a message and a failure.
set -uo pipefail
err=$("$ZANDREL" no-such-tool 2>&1 >/dev/null); rc=$?
[ $rc -ne 0 ] || { echo "unknown tool accepted"; exit 1; }
grep -q "unknown tool 'no-such-tool'" <<<"$err" || { echo "no message: $err"; exit 1; }
"$ZANDREL" >/dev/null 2>&1 && { echo "missing tool name accepted"; exit 1; }
exit 0

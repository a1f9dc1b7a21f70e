#!/usr/bin/env bash
# Hand-computed counting rules, each on SAM and on BAM input.
set -euo pipefail
exec "$PYTHON_DEBIAN" "$SRC_DIR/tests/summarise/corvani_rules.py"

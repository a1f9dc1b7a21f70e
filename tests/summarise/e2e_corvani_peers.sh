#!/usr/bin/env bash
# Counts against htseq-count and bedtools multicov, and thread/format/order invariance.
set -euo pipefail
exec "$PYTHON_DEBIAN" "$SRC_DIR/tests/summarise/corvani_peers.py"

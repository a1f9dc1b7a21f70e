#!/usr/bin/env bash
# The main job on the bundled data: installs what is missing, builds the
# library, then runs the demo in a real R process.
set -euo pipefail
cd "$(dirname "$0")"
scripts/ensure-packages.sh scripts/packages-build.txt
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)" --target Rzandrel >/dev/null
Rscript --vanilla examples/run_demo.R build/Rzandrel.so

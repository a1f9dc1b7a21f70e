#!/usr/bin/env bash
# The main job on the bundled data: installs what is missing, builds the
# library and the zandrel harness, then runs the demo in a real R process.
# The outputs stay in demo-output/.
set -euo pipefail
cd "$(dirname "$0")"
scripts/ensure-packages.sh scripts/packages-build.txt
echo "== Configuring the build in build/"
cmake -S . -B build -G Ninja
echo "== Building the R library (build/Rzandrel.so) and the harness (build/zandrel)"
cmake --build build -j "$(nproc)" --target Rzandrel zandrel
echo "== Running the demo in R"
Rscript --vanilla examples/run_demo.R build/Rzandrel.so demo-output

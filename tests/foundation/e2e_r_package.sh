#!/usr/bin/env bash
# The repository root installs as an R package, and every entry point the
# sources define is callable once the package is loaded.
set -euo pipefail
if [ "${ZANDREL_SANITIZED:-0}" = "1" ]; then echo "skipped under sanitizers"; exit 0; fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/pkg" "$work/lib"
# Install from a copy so that R's object files never land in the work tree.
cp -r "$SRC_DIR/DESCRIPTION" "$SRC_DIR/NAMESPACE" "$SRC_DIR/src" "$work/pkg/"
[ -d "$SRC_DIR/R" ] && cp -r "$SRC_DIR/R" "$work/pkg/"
find "$work/pkg/src" \( -name '*.o' -o -name '*.so' \) -delete
MAKEFLAGS="-j$(nproc)" R CMD INSTALL --no-test-load --library="$work/lib" "$work/pkg" >"$work/install.log" 2>&1 || {
  tail -50 "$work/install.log"; exit 1; }
entries=$(bash "$SRC_DIR/tests/tools/exported_entries.sh" "$SRC_DIR" | tr "\n" " ")
Rscript --vanilla -e "
  library(Rzandrel, lib.loc = '$work/lib')
  for (e in strsplit('$entries', ' ')[[1]]) if (nzchar(e) && !is.loaded(e, PACKAGE = 'Rzandrel')) stop('not loaded: ', e)
  cat('package-OK\n')"

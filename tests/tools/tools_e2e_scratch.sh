# Sourced by the tools' end-to-end scripts: they run in a scratch folder of
# their own, removed on exit, with the python to use and the tools folder.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
py=${PYTHON_DEBIAN:-python3}
tools="$SRC_DIR/tests/tools"
cd "$work"

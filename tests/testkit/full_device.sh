# Sourced by end-to-end scripts that test a full disk.  make_full_device
# NAME makes, under NAME in the script's own folder, a character device that
# fails every write with "no space left" (the kernel's full device, 1:7), so
# that no test writes to, or could remove, the system's own node.  Without
# the right to make device nodes it says that the full-disk cases are
# skipped, and returns 1.
make_full_device() {
  local why
  why=$(mknod -m 666 "$1" c 1 7 2>&1) && return 0
  echo "skipped: the full-disk cases need the right to make device nodes (root): $why"
  return 1
}

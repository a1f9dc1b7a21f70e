#!/usr/bin/python3
"""Decodes a base-space index built by the index builder and checks it
against the FASTA files it was built from, from first principles.

Checks: the chromosome table (".reads") against `samtools faidx`; every
base of every ".array" block against the normalised reference (upper case,
anything but A, C, G, T read as A; bytes no window wrote are zero); the
".tab" header bytes, bucket count, entry count and file size; every entry
(bucket, quotient, position) rebuilding the 16-mer at its position; the
positions of each block equal to the window grid of its range minus the
non-informative keys; the order of entries within each bucket.

Prints "OK blocks=<n> inner_restarts=<k> entries=<total>" and exits 0 when
everything holds; prints the first failure and exits 1 otherwise.
"""
import argparse
import bisect
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

PADDING = 1210
BASE_CODES = {"A": 0, "G": 1, "C": 2, "T": 3}
TO_DIGITS = str.maketrans("AGCT", "0123")
# One packed byte -> its four bases, lowest bits first.
UNPACK = ["".join("AGCT"[(b >> (2 * k)) & 3] for k in range(4)) for b in range(256)]


class CheckFailed(Exception):
    pass


def fail(message):
    raise CheckFailed(message)


def read_fasta(paths):
    """(name, normalised sequence) of the sequences of 16 bases or more."""
    records = []
    for path in paths:
        name, parts = None, []
        with open(path, "rb") as f:
            for raw in f:
                line = raw.decode("latin-1").rstrip("\r\n")
                if line.startswith(">"):
                    if name is not None:
                        records.append((name, "".join(parts)))
                    token = line[1:].replace("\t", " ").split(" ")[0]
                    name, parts = token[:99], []
                elif line and name is not None:
                    parts.append(line)
        if name is not None:
            records.append((name, "".join(parts)))
    out = []
    for name, seq in records:
        seq = seq.upper()
        seq = re.sub("[^ACGT]", "A", seq)
        if len(seq) >= 16:
            out.append((name, seq))
    return out


def faidx_lengths(paths):
    """name -> length, as samtools faidx reports it."""
    lengths = {}
    work = tempfile.mkdtemp(prefix="model-check-")
    try:
        for i, path in enumerate(paths):
            copy = os.path.join(work, "in%d.fa" % i)
            shutil.copyfile(path, copy)
            subprocess.run(["samtools", "faidx", copy], check=True)
            with open(copy + ".fai") as fai:
                for row in fai:
                    fields = row.rstrip("\n").split("\t")
                    lengths[fields[0][:99]] = int(fields[1])
    finally:
        shutil.rmtree(work)
    return lengths


def bucket_count(segment):
    buckets = max(segment // 100, 140003)
    while any(buckets % d == 0 for d in range(2, 14)):
        buckets += 1
    return buckets


class Reference:
    def __init__(self, records, step):
        self.names, self.seqs, self.starts, self.ends = [], [], [], []
        start = PADDING
        for name, seq in records:
            end_entry = start + len(seq) - 16 + PADDING
            self.names.append(name)
            self.seqs.append(seq)
            self.starts.append(start)
            self.ends.append(end_entry)
            start = end_entry + PADDING
        self.step = step
        # Every stored window: its linear start and its key.
        self.window_starts, self.window_key = [], {}
        for i, seq in enumerate(self.seqs):
            s = self.starts[i]
            digits = seq.translate(TO_DIGITS)
            for p in range(0, len(seq) - 15, step):
                self.window_starts.append(s + p)
                self.window_key[s + p] = int(digits[p:p + 16], 4)


def check_reads_file(prefix, ref, fai):
    with open(prefix + ".reads") as f:
        rows = [line.rstrip("\n").split("\t") for line in f if len(line) > 1]
    if len(rows) != len(ref.names):
        fail(".reads has %d chromosomes, expected %d" % (len(rows), len(ref.names)))
    for i, (end, name) in enumerate(rows):
        if name != ref.names[i]:
            fail(".reads line %d names %r, expected %r" % (i + 1, name, ref.names[i]))
        if fai.get(name) != len(ref.seqs[i]):
            fail("samtools faidx gives %r length %r, the FASTA %d" % (name, fai.get(name), len(ref.seqs[i])))
        if int(end) != ref.ends[i]:
            fail(".reads end entry of %s is %s, expected %d" % (name, end, ref.ends[i]))


def check_array(path, ref):
    """Returns (start_point, last window start) of the block."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 9:
        fail("%s is too short" % path)
    start, length = struct.unpack_from("<II", data, 0)
    base_offset = start & ~3
    packed_bytes = (start + length - base_offset) // 4 + 1
    if len(data) != 8 + packed_bytes:
        fail("%s holds %d packed bytes, expected %d" % (path, len(data) - 8, packed_bytes))
    last_window = start + length - PADDING - 16
    decoded = "".join(UNPACK[b] for b in data[8:])
    expected = ["A"] * len(decoded)
    covered_to = last_window + 16
    for i, seq in enumerate(ref.seqs):
        s = ref.starts[i]
        lo, hi = max(s, start), min(s + len(seq), covered_to)
        if lo < hi:
            expected[lo - base_offset:hi - base_offset] = seq[lo - s:hi - s]
    expected = "".join(expected)
    if decoded != expected:
        at = next(k for k in range(len(decoded)) if decoded[k] != expected[k])
        fail("%s: base at linear %d is %s, expected %s" % (path, base_offset + at, decoded[at], expected[at]))
    return start, last_window


def order_ok(bucket, buckets, q1, v1, q2, v2):
    """True when entry 1 may stand before entry 2."""
    if q1 != q2:
        return q1 < q2
    x = (bucket + buckets * q1) & 0xFFFFFFFF
    if ((x - x // 791) & 0xFFFFFFFF) % 2 == 0:
        return v1 <= v2
    return v1 >= v2


def check_tab(path, ref, segment, step, noninformative, marked, block_range):
    with open(path, "rb") as f:
        data = f.read()
    head = b"2zanindx" + bytes([0x02, 0x01, 0x02, 0x00, 0xBA, 0x04, 0x01, 0x01, 0x02, 0x00, step, 0, 0, 0])
    if data[:22] != head:
        fail("%s header is %s, expected %s" % (path, data[:22].hex(), head.hex()))
    entries, buckets = struct.unpack_from("<Qi", data, 22)
    if buckets != bucket_count(segment):
        fail("%s has %d buckets, expected %d" % (path, buckets, bucket_count(segment)))
    at, total = 34, 0
    positions, marks = [], []
    for b in range(buckets):
        n, _capacity = struct.unpack_from("<ii", data, at)
        at += 8
        quotients = struct.unpack_from("<%dh" % n, data, at)
        at += 2 * n
        values = struct.unpack_from("<%dI" % n, data, at)
        at += 4 * n
        total += n
        for k in range(n):
            q, v = quotients[k], values[k]
            if k and not order_ok(b, buckets, quotients[k - 1], values[k - 1], q, v):
                fail("%s bucket %d entries %d and %d are out of order" % (path, b, k - 1, k))
            key = (b + buckets * q) & 0xFFFFFFFF
            if q < 0 or key // buckets != q:
                fail("%s bucket %d holds quotient %d" % (path, b, q))
            if v == 0xFFFFFFFF:
                marks.append(key)
                continue
            window = ref.window_key.get(v)
            if window is None:
                fail("%s holds position %d, where no window of the grid starts" % (path, v))
            if window != key:
                fail("%s: key %08x of bucket %d does not rebuild the 16-mer at %d" % (path, key, b, v))
            positions.append(v)
    if at + 1 != len(data):
        fail("%s is %d bytes, its buckets end at %d plus the flag byte" % (path, len(data), at))
    if total != entries:
        fail("%s counts %d entries, its buckets hold %d" % (path, entries, total))
    lo, hi = block_range
    first, last = bisect.bisect_left(ref.window_starts, lo), bisect.bisect_right(ref.window_starts, hi)
    expected = [p for p in ref.window_starts[first:last] if ref.window_key[p] not in noninformative]
    positions.sort()
    if positions != expected:
        missing = sorted(set(expected) - set(positions))[:5]
        extra = sorted(set(positions) - set(expected))[:5]
        fail("%s positions differ from the window grid: missing %s, extra %s, %d vs %d"
             % (path, missing, extra, len(positions), len(expected)))
    if marked:
        if sorted(marks) != sorted(noninformative):
            fail("%s marks %d keys, %d are non-informative" % (path, len(marks), len(noninformative)))
    elif marks:
        fail("%s marks keys although -k was not given" % path)
    return total


def effective_memory(args):
    if args.one_block:
        return 22000 if args.full else 11500
    if args.memory > 12000 and not args.full:
        return 12000
    return args.memory


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--index", required=True)
    parser.add_argument("--memory", type=int, default=8000)
    parser.add_argument("--threshold", type=int, default=100)
    parser.add_argument("--full", action="store_true")
    parser.add_argument("--one-block", action="store_true")
    parser.add_argument("--mark-noninformative", action="store_true")
    parser.add_argument("fasta", nargs="+")
    args = parser.parse_args()
    step = 1 if args.full else 3
    segment = effective_memory(args) * 131072
    try:
        ref = Reference(read_fasta(args.fasta), step)
        check_reads_file(args.index, ref, faidx_lengths(args.fasta))
        counts = {}
        for k in ref.window_key.values():
            counts[k] = counts.get(k, 0) + 1
        noninformative = {k for k, n in counts.items() if n >= 4 and n > args.threshold}
        blocks, inner_restarts, total = 0, 0, 0
        previous = None
        while os.path.exists("%s.%02d.b.tab" % (args.index, blocks)):
            start, last_window = check_array("%s.%02d.b.array" % (args.index, blocks), ref)
            if blocks == 0 and start != 0:
                fail("block 00 starts at %d" % start)
            if previous is not None:
                p_start, p_last = previous
                if not p_start < start <= p_last:
                    fail("block %02d starts at %d, outside the previous block (%d..%d)"
                         % (blocks, start, p_start, p_last))
                if start not in ref.starts:
                    inner_restarts += 1
            total += check_tab("%s.%02d.b.tab" % (args.index, blocks), ref, segment, step, noninformative,
                               args.mark_noninformative, (start, last_window))
            previous = (start, last_window)
            blocks += 1
        if blocks == 0:
            fail("no block 00")
        if os.path.exists("%s.%02d.b.array" % (args.index, blocks)):
            fail("a stale packed block %02d is left" % blocks)
        reference_end = ref.starts[-1] + len(ref.seqs[-1]) - 16
        if previous[1] != reference_end:
            fail("the last block ends at %d, the reference at %d" % (previous[1], reference_end))
    except CheckFailed as e:
        print("FAIL " + str(e))
        return 1
    print("OK blocks=%d inner_restarts=%d entries=%d noninformative=%d" % (blocks, inner_restarts, total,
                                                                          len(noninformative)))
    return 0


if __name__ == "__main__":
    sys.exit(main())

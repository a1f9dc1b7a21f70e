#!/usr/bin/env python3
"""Checks the output of the SAM name sorter against its input.

Usage: check_name_sorted.py INPUT.sam OUTPUT.sam
Every output alignment line pairs with the next one: same name, the first
has FLAG 0x40, the second 0x80.  Every input alignment appears once in the
output (under its name cut at the first '/'); the other output lines are
dummy mates (SEQ "N", RNAME "*").  Prints "pairs=N dummies=M" and exits 0
when all holds.
"""
import collections
import sys


def alignments(path):
    with open(path) as f:
        return [l.rstrip("\n") for l in f if not l.startswith("@")]


def main():
    inp, out = sys.argv[1], sys.argv[2]
    expected = collections.Counter()
    for line in alignments(inp):
        fields = line.split("\t")
        fields[0] = fields[0].split("/")[0]
        expected["\t".join(fields)] += 1
    lines = alignments(out)
    if len(lines) % 2:
        sys.exit("odd number of output lines: %d" % len(lines))
    seen = collections.Counter()
    dummies = 0
    for i in range(0, len(lines), 2):
        a, b = lines[i].split("\t"), lines[i + 1].split("\t")
        if a[0] != b[0]:
            sys.exit("line %d: names differ: %s %s" % (i, a[0], b[0]))
        if not int(a[1]) & 0x40 or not int(b[1]) & 0x80:
            sys.exit("line %d: mates out of order: %s %s" % (i, a[1], b[1]))
        for rec in (a, b):
            if rec[9] == "N" and rec[2] == "*" and rec[10] == "I":
                dummies += 1
            else:
                seen["\t".join(rec)] += 1
    if seen != expected:
        missing = expected - seen
        extra = seen - expected
        sys.exit("records differ: %d missing, %d extra, e.g. %r %r" % (
            sum(missing.values()), sum(extra.values()), list(missing)[:1], list(extra)[:1]))
    print("pairs=%d dummies=%d" % (len(lines) // 2, dummies))


if __name__ == "__main__":
    main()

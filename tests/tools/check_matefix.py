#!/usr/bin/env python3
"""Checks a matefix BAM against `samtools collate` of the same input.

Usage: check_matefix.py INPUT MATEFIX.bam EXPECT_DUMMIES(0|1)
collate groups the records by read name; matefix must hold the same records
per name, every two consecutive records must be mates of one another (first
and second of a pair, each one's mate position the other's position) and
every name that collate shows with one record must carry a dummy mate
(SEQ "N") derived from it, unless dummies are off.  Prints
"pairs=N dummies=M" on success.
"""
import collections
import subprocess
import sys


def view(path, *opts):
    out = subprocess.run(["samtools", "view", *opts, path], check=True, capture_output=True, text=True).stdout
    return [l.split("\t") for l in out.splitlines() if l and not l.startswith("@")]


def key(f):
    return (int(f[1]), f[2], int(f[3]), f[5], f[6], int(f[7]), f[9])


def main():
    inp, bam, with_dummy = sys.argv[1], sys.argv[2], sys.argv[3] == "1"
    collated = subprocess.run(["samtools", "collate", "-O", "-u", inp], check=True, capture_output=True).stdout
    peer = subprocess.run(["samtools", "view"], input=collated, check=True, capture_output=True).stdout.decode()
    expected = collections.defaultdict(collections.Counter)
    for line in peer.splitlines():
        f = line.split("\t")
        expected[f[0].split("/")[0]][key(f)] += 1
    got = collections.defaultdict(collections.Counter)
    recs = view(bam)
    dummies = pairs = 0
    i = 0
    while i < len(recs):
        a = recs[i]
        b = recs[i + 1] if i + 1 < len(recs) else None
        fa = int(a[1])
        if b is not None and b[0].split("/")[0] == a[0].split("/")[0] and fa & 1 and \
                (int(b[1]) & 0xC0) == (0xC0 ^ (fa & 0xC0)) and (b[9] == "N" or (a[3] == b[7] and b[3] == a[7])):
            for r in (a, b):
                if r[9] == "N" and r[5] == "*":
                    real = b if r is a else a
                    fr = int(real[1])
                    want = 1 | (0x80 if fr & 0x40 else 0x40)
                    want |= 8 if fr & 4 else 0
                    want |= 4 if fr & 8 else 0
                    want |= 0x20 if fr & 0x10 else 0
                    want |= 0x10 if fr & 0x20 else 0
                    if int(r[1]) != want:
                        sys.exit("dummy of %s has FLAG %s, want %d" % (real[0], r[1], want))
                    dummies += 1
                else:
                    got[r[0].split("/")[0]][key(r)] += 1
            pairs += 1
            i += 2
        elif not with_dummy:
            got[a[0].split("/")[0]][key(a)] += 1
            i += 1
        else:
            sys.exit("record %d (%s) stands without its mate" % (i, a[0]))
    if got != expected:
        names = set(got) ^ set(expected) or {n for n in got if got[n] != expected[n]}
        sys.exit("records differ from collate for %d names, e.g. %s" % (len(names), sorted(names)[:3]))
    singles = sum(1 for n in expected if sum(expected[n].values()) == 1)
    if with_dummy and dummies != singles:
        sys.exit("dummies=%d but collate shows %d singletons" % (dummies, singles))
    print("pairs=%d dummies=%d" % (pairs, dummies))


main()

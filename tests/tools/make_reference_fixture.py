#!/usr/bin/python3
"""Writes reference FASTA fixtures for the index builder tests, from a
fixed seed, 60 bases a line (so samtools faidx can index them).

  multi  five sequences: mixed case, N runs, two IUPAC codes, a tandem
         repeat whose zandrels pass the default repeat threshold, a
         17-base chromosome and a 15-base one that is dropped
  big    chromosomes of 400,000, 2,300,000 and 50,000 bases
  long   one chromosome of 5,000,000 bases
"""
import random
import sys


def random_bases(rng, n):
    return "".join(rng.choice("ACGT") for _ in range(n))


def write(path, records):
    with open(path, "w") as f:
        for name, seq in records:
            f.write(">%s\n" % name)
            for at in range(0, len(seq), 60):
                f.write(seq[at:at + 60] + "\n")


def multi(rng):
    chr1 = list(random_bases(rng, 50000))
    for at in (1000, 20000, 35000):
        chr1[at:at + 700] = "".join(chr1[at:at + 700]).lower()
    chr1[5000:5300] = "N" * 300
    chr1[7777] = "R"
    chr1[9999] = "y"
    unit = random_bases(rng, 30)
    chr2 = random_bases(rng, 3000) + unit * 150 + random_bases(rng, 3001)
    return [("chr1 first chromosome", "".join(chr1)), ("chr2\trepeats", chr2), ("tiny", random_bases(rng, 17)),
            ("dropped", random_bases(rng, 15)), ("chr4", random_bases(rng, 20000))]


def big(rng):
    return [("chrA", random_bases(rng, 400000)), ("chrB", random_bases(rng, 2300000)),
            ("chrC", random_bases(rng, 50000))]


def long_one(rng):
    return [("chrL", random_bases(rng, 5000000))]


def main():
    kind, path = sys.argv[1], sys.argv[2]
    rng = random.Random(20261221)
    write(path, {"multi": multi, "big": big, "long": long_one}[kind](rng))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Seeded VCF inputs for the intersection tool: SNPs and indels on three
chromosomes, multi-allelic sites split into one row per ALT, each variant in
each file with probability 0.75, random QUAL, ID and INFO.  The second file
repeats one row of a variant the third file lacks.

  selvadon_fixture.py OUTDIR          writes f1.vcf f2.vcf f3.vcf
  selvadon_fixture.py --expect OUT F...  checks OUT's ID/QUAL/FILTER/INFO
                                       against the lowest-QUAL records of F
"""
import random
import sys

CHROMS = [("chr1", 50000), ("chr2", 40000), ("chr10", 30000)]


def make(outdir):
    rng = random.Random(11)
    pool = []
    for chrom, length in CHROMS:
        for pos in sorted(rng.sample(range(10, length - 10), 120)):
            ref = rng.choice("ACGT")
            if rng.random() < 0.2:  # deletion / insertion rows carry INDEL
                rows = [(ref + rng.choice("ACGT"), ref, "INDEL;DP=%d")]
            else:
                alts = rng.sample([b for b in "ACGT" if b != ref], 2 if rng.random() < 0.25 else 1)
                rows = [(ref, a, "DP=%d") for a in alts]
            for r, a, info in rows:
                pool.append((chrom, pos, r, a, info))
    files = [[], [], []]
    for v in pool:
        for f in files:
            if rng.random() < 0.75:
                f.append(v)
    # a variant of files 1 and 2 that file 3 lacks, repeated in file 2
    only12 = next(v for v in pool if v in files[0] and v in files[1] and v not in files[2])
    for k, rows in enumerate(files):
        with open("%s/f%d.vcf" % (outdir, k + 1), "w") as fh:
            fh.write("##fileformat=VCFv4.2\n")
            for chrom, length in CHROMS:
                fh.write("##contig=<ID=%s,length=%d>\n" % (chrom, length))
            fh.write('##INFO=<ID=DP,Number=1,Type=Integer,Description="Depth">\n')
            fh.write('##INFO=<ID=INDEL,Number=0,Type=Flag,Description="Indel">\n')
            fh.write('##FILTER=<ID=q10,Description="Quality below 10">\n')
            fh.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n")
            for v in rows:
                chrom, pos, r, a, info = v
                times = 2 if (k == 1 and v == only12) else 1
                for _ in range(times):
                    q = rng.randrange(1, 60)
                    fh.write("%s\t%d\tid%d\t%s\t%s\t%d\t%s\t%s\n" % (chrom, pos, rng.randrange(10 ** 6), r, a, q,
                                                               "q10" if q < 10 else "PASS", info % rng.randrange(1, 99)))


def expect(out, inputs):
    best = {}
    for path in inputs:
        for line in open(path):
            if line.startswith("#"):
                continue
            c = line.rstrip("\n").split("\t")
            key = (c[0], c[1], c[3], c[4])
            if key not in best or int(c[5]) < int(best[key][5]):
                best[key] = c
    bad = 0
    for line in open(out):
        if line.startswith("#"):
            continue
        c = line.rstrip("\n").split("\t")
        want = best[(c[0], c[1], c[3], c[4])]
        if c != want:
            print("row %s differs from the lowest-QUAL record %s" % (c, want))
            bad += 1
    return 1 if bad else 0


if __name__ == "__main__":
    if sys.argv[1] == "--expect":
        sys.exit(expect(sys.argv[2], sys.argv[3:]))
    make(sys.argv[1])

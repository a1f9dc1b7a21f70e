#!/usr/bin/env python3
"""Seeded SNP-calling fixture: a window of a real chromosome with planted
SNPs (half homozygous, half heterozygous) and the two haplotypes to
simulate reads from.

Writes into OUT:
  window.fa   the window alone (reads are aligned to it)
  ref.fa      the window placed at its real offset of a chromosome padded
              with N (so positions and block boundaries are the real ones)
  hap1.fa     window with every SNP, hap2.fa window with the homozygous ones
  truth.tsv   CHROM POS REF ALT GT, 1-based positions on ref.fa
"""
import argparse
import gzip
import random


def read_chromosome(path, name):
    opener = gzip.open if path.endswith(".gz") else open
    seq, keep = [], False
    with opener(path, "rt") as fh:
        for line in fh:
            if line.startswith(">"):
                if keep:
                    break
                keep = line[1:].split()[0] == name
                continue
            if keep:
                seq.append(line.strip())
    return "".join(seq).upper()


def write_fasta(path, name, seq, width=60):
    with open(path, "w") as fh:
        fh.write(">%s\n" % name)
        for i in range(0, len(seq), width):
            fh.write(seq[i:i + width] + "\n")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--genome", required=True)
    ap.add_argument("--chrom", default="chrX")
    ap.add_argument("--start", type=int, required=True, help="0-based window start")
    ap.add_argument("--length", type=int, required=True)
    ap.add_argument("--snps", type=int, required=True)
    ap.add_argument("--near", type=int, action="append", default=[],
                    help="1-based position to plant SNPs just before and after")
    ap.add_argument("--seed", type=int, default=7)
    ap.add_argument("--out", required=True)
    a = ap.parse_args()
    rng = random.Random(a.seed)
    chrom = read_chromosome(a.genome, a.chrom)
    window = chrom[a.start:a.start + a.length]
    assert len(window) == a.length, "window past the chromosome end"

    chosen = set()
    for p in a.near:  # 1-based positions of ref.fa
        for q in (p - 40, p - 3, p + 8, p + 42):
            chosen.add(q - 1 - a.start)
    margin = 400
    spacing = (a.length - 2 * margin) // a.snps
    for i in range(a.snps):
        chosen.add(margin + i * spacing + rng.randrange(spacing // 2))
    sites = []
    for off in sorted(chosen):
        if off < 0 or off >= a.length or window[off] not in "ACGT":
            continue
        if sites and off - sites[-1] < 10:
            continue
        sites.append(off)

    hap1, hap2 = list(window), list(window)
    truth = []
    for i, off in enumerate(sites):
        ref = window[off]
        alt = rng.choice([b for b in "ACGT" if b != ref])
        hom = i % 2 == 0
        hap1[off] = alt
        if hom:
            hap2[off] = alt
        truth.append((a.chrom, a.start + off + 1, ref, alt, "1/1" if hom else "0/1"))

    write_fasta(a.out + "/window.fa", a.chrom, window)
    write_fasta(a.out + "/ref.fa", a.chrom, "N" * a.start + window)
    write_fasta(a.out + "/hap1.fa", a.chrom, "".join(hap1))
    write_fasta(a.out + "/hap2.fa", a.chrom, "".join(hap2))
    with open(a.out + "/truth.tsv", "w") as fh:
        for t in truth:
            fh.write("%s\t%d\t%s\t%s\t%s\n" % t)


if __name__ == "__main__":
    main()

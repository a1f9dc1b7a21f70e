"""Seeded generator of a realistic annotation and aligned reads.

Writes <out>/genes.gtf, <out>/exons.bed and SAM files of
single-end and paired-end reads (<out>/se.sam, <out>/pe.sam) whose CIGARs
carry matches, soft clips, insertions, deletions and splice gaps.  Every
read is unique (NH:i:1) and primary, so that a peer counting tool sees the
same evidence.
"""
import argparse
import os
import random

CHROMS = [("chr1", 400000), ("chr2", 300000), ("chrX", 250000)]


def make_genes(rng):
    genes = []
    for chrom, length in CHROMS:
        pos = 2000
        n = 0
        while pos < length - 30000:
            n += 1
            gene_id = "G_%s_%03d" % (chrom, n)
            strand = rng.choice("+-")
            span = rng.randint(3000, 20000)
            start = pos
            transcripts = []
            for t in range(rng.randint(1, 3)):
                exons = []
                cursor = start + rng.randint(0, 300)
                for e in range(rng.randint(1, 6)):
                    exon_len = rng.randint(80, 600)
                    if cursor + exon_len > start + span:
                        break
                    exons.append((cursor, cursor + exon_len - 1))
                    cursor += exon_len + rng.randint(200, 3000)
                if exons:
                    transcripts.append(exons)
            if transcripts:
                genes.append((gene_id, chrom, strand, transcripts))
            # Some genes overlap their neighbour (on either strand).
            pos = start + span + (rng.randint(-4000, -500) if rng.random() < 0.2 else rng.randint(500, 8000))
            pos = max(pos, start + 1000)
    return genes


def write_annotation(out, genes):
    with open(os.path.join(out, "genes.gtf"), "w") as gtf, open(os.path.join(out, "exons.bed"), "w") as bed:
        for gene_id, chrom, strand, transcripts in genes:
            for t, exons in enumerate(transcripts):
                tid = "%s.t%d" % (gene_id, t + 1)
                for start, end in exons:
                    gtf.write('%s\tsim\texon\t%d\t%d\t.\t%s\t.\tgene_id "%s"; transcript_id "%s";\n'
                              % (chrom, start, end, strand, gene_id, tid))
                    bed.write("%s\t%d\t%d\t%s\t0\t%s\n" % (chrom, start - 1, end, gene_id, strand))


def random_cigar(rng, read_len):
    kind = rng.random()
    if kind < 0.6:
        return "%dM" % read_len, read_len
    if kind < 0.7:
        clip = rng.randint(1, 20)
        return "%dS%dM" % (clip, read_len - clip), read_len - clip
    if kind < 0.8:
        a = rng.randint(10, read_len - 12)
        ins = rng.randint(1, 3)
        return "%dM%dI%dM" % (a, ins, read_len - a - ins), read_len - ins
    if kind < 0.9:
        a = rng.randint(10, read_len - 10)
        return "%dM%dD%dM" % (a, rng.randint(1, 4), read_len - a), None
    a = rng.randint(10, read_len - 10)
    return "%dM%dN%dM" % (a, rng.randint(100, 4000), read_len - a), None


def ref_span(cigar):
    total, num = 0, ""
    for ch in cigar:
        if ch.isdigit():
            num += ch
        else:
            if ch in "MDN=X":
                total += int(num)
            num = ""
    return total


def header():
    lines = ["@HD\tVN:1.6\tSO:unsorted"]
    lines += ["@SQ\tSN:%s\tLN:%d" % (c, l) for c, l in CHROMS]
    return "\n".join(lines) + "\n"


def write_reads(out, rng, genes, n_se, n_pe, read_len):
    spans = [(chrom, min(e[0] for t in tr for e in t), max(e[1] for t in tr for e in t)) for _, chrom, _, tr in genes]

    def position():
        if rng.random() < 0.8:
            chrom, start, end = rng.choice(spans)
            return chrom, rng.randint(max(1, start - 200), end)
        chrom, length = rng.choice(CHROMS)
        return chrom, rng.randint(1, length - 6000)

    qual = "I" * read_len
    seq = "ACGT" * (read_len // 4 + 1)
    with open(os.path.join(out, "se.sam"), "w") as f:
        f.write(header())
        for i in range(n_se):
            chrom, pos = position()
            cigar, _ = random_cigar(rng, read_len)
            flag = rng.choice([0, 16])
            if rng.random() < 0.02:
                f.write("s%d\t4\t*\t0\t0\t*\t*\t0\t0\t%s\t%s\n" % (i, seq[:read_len], qual))
                continue
            f.write("s%d\t%d\t%s\t%d\t60\t%s\t*\t0\t0\t%s\t%s\tNH:i:1\n" % (i, flag, chrom, pos, cigar, seq[:read_len], qual))
    with open(os.path.join(out, "pe.sam"), "w") as f:
        f.write(header())
        for i in range(n_pe):
            chrom, pos = position()
            c1, _ = random_cigar(rng, read_len)
            c2, _ = random_cigar(rng, read_len)
            insert = rng.randint(150, 500)
            pos2 = pos + insert - read_len
            forward_first = rng.random() < 0.5
            tlen = pos2 + ref_span(c2) - pos
            if rng.random() < 0.03:
                f.write("p%d\t73\t%s\t%d\t60\t%s\t=\t%d\t0\t%s\t%s\tNH:i:1\n" % (i, chrom, pos, c1, pos, seq[:read_len], qual))
                f.write("p%d\t133\t%s\t%d\t0\t*\t=\t%d\t0\t%s\t%s\n" % (i, chrom, pos, pos, seq[:read_len], qual))
                continue
            f1, f2 = (99, 147) if forward_first else (163, 83)
            f.write("p%d\t%d\t%s\t%d\t60\t%s\t=\t%d\t%d\t%s\t%s\tNH:i:1\n" % (i, f1, chrom, pos, c1, pos2, tlen, seq[:read_len], qual))
            f.write("p%d\t%d\t%s\t%d\t60\t%s\t=\t%d\t%d\t%s\t%s\tNH:i:1\n" % (i, f2, chrom, pos2, c2, pos, -tlen, seq[:read_len], qual))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--se", type=int, default=200000)
    ap.add_argument("--pe", type=int, default=100000)
    ap.add_argument("--read-length", type=int, default=75)
    ap.add_argument("--seed", type=int, default=11)
    ap.add_argument("--chroms", type=int, default=0, help="replace the chromosomes by this many of --chrom-length")
    ap.add_argument("--chrom-length", type=int, default=17000000)
    ap.add_argument("--no-pe", action="store_true")
    args = ap.parse_args()
    if args.chroms:
        CHROMS[:] = [("chr%d" % (i + 1), args.chrom_length) for i in range(args.chroms)]
    if args.no_pe:
        args.pe = 0
    rng = random.Random(args.seed)
    genes = make_genes(rng)
    write_annotation(args.out, genes)
    write_reads(args.out, rng, genes, args.se, args.pe, args.read_length)


if __name__ == "__main__":
    main()

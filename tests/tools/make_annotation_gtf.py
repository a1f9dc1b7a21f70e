#!/usr/bin/env python3
"""Writes a realistic GTF (or GFF3) annotation with a fixed seed.

usage: make_annotation_gtf.py OUT [--seed N] [--genes N] [--gff3]

Several chromosomes, both strands, genes with several transcripts and
exons, gene/transcript/exon/CDS/UTR rows, comment headers, quoted and
unquoted attribute values, values with spaces, repeated tag attributes.
"""
import argparse
import random


def gene_rows(rng, chrom, gene_no, start, gff3):
    strand = rng.choice("+-")
    gene_id = "ENSG%011d" % (gene_no * 7 + 3)
    gene_name = rng.choice(["Abc", "Tnf", "Hox", "Zfp", "Klk"]) + str(gene_no)
    biotype = rng.choice(["protein_coding", "lncRNA", "processed pseudogene"])
    transcripts = []
    gene_end = start
    for t in range(rng.randint(1, 4)):
        exons = []
        pos = start + rng.randint(0, 300)
        for _ in range(rng.randint(1, 6)):
            length = rng.randint(1, 400)
            exons.append((pos, pos + length - 1))
            pos += length + rng.randint(1, 2000)
        gene_end = max(gene_end, exons[-1][1])
        transcripts.append(("ENST%011d" % (gene_no * 100 + t), exons))
    rows = []

    def attrs(pairs):
        if gff3:
            return ";".join("%s=%s" % (k, v) for k, v in pairs)
        out = []
        for k, v in pairs:
            if isinstance(v, int):
                out.append("%s %d;" % (k, v))
            else:
                out.append('%s "%s";' % (k, v))
        return " ".join(out)

    common = [("gene_id", gene_id), ("gene_version", rng.randint(1, 9)), ("gene_name", gene_name),
              ("gene_source", "havana"), ("gene_biotype", biotype)]
    rows.append((chrom, "havana", "gene", start, gene_end, strand, ".", attrs(common)))
    for tid, exons in transcripts:
        tcommon = common[:1] + [("transcript_id", tid)] + common[1:] + [("transcript_name", gene_name + "-20%d" % rng.randint(0, 9))]
        rows.append((chrom, "havana", "transcript", exons[0][0], exons[-1][1], strand, ".", attrs(tcommon)))
        order = exons if strand == "+" else list(reversed(exons))
        for n, (s, e) in enumerate(order, 1):
            extra = [("exon_number", n if not gff3 else str(n)), ("exon_id", "ENSE%011d" % rng.randint(0, 10 ** 9))]
            if rng.random() < 0.3:
                extra += [("tag", "basic"), ("tag", "CCDS")]
            rows.append((chrom, "havana", "exon", s, e, strand, ".", attrs(tcommon + extra)))
            if biotype == "protein_coding" and e - s > 30:
                rows.append((chrom, "havana", "CDS", s + 10, e - 10, strand, str(rng.randint(0, 2)), attrs(tcommon + extra[:1])))
        if rng.random() < 0.5:
            s, e = order[0]
            rows.append((chrom, "havana", "five_prime_utr", s, min(e, s + 9), strand, ".", attrs(tcommon)))
    return rows, gene_end


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--seed", type=int, default=20261221)
    ap.add_argument("--genes", type=int, default=60)
    ap.add_argument("--gff3", action="store_true")
    args = ap.parse_args()
    rng = random.Random(args.seed)
    chroms = ["1", "2", "X", "MT", "KI270728.1"]
    rows = []
    gene_no = 0
    for chrom in chroms:
        pos = rng.randint(1, 5000)
        for _ in range(max(1, args.genes // len(chroms))):
            gene_no += 1
            r, end = gene_rows(rng, chrom, gene_no, pos, args.gff3)
            rows += r
            # Neighbouring genes sometimes overlap.
            pos = end + rng.randint(-200, 20000)
            pos = max(pos, 1)
    with open(args.out, "w") as f:
        if args.gff3:
            f.write("##gff-version 3\n")
        else:
            f.write("#!genome-build GRCz99\n#!genome-version GRCz99\n")
        for chrom, source, ftype, s, e, strand, frame, attr in rows:
            f.write("\t".join([chrom, source, ftype, str(s), str(e), ".", strand, frame, attr]) + "\n")


if __name__ == "__main__":
    main()

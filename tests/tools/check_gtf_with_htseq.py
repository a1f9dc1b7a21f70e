#!/usr/bin/env python3
"""Compares the features a loader reported with HTSeq's reading of a GTF/GFF.

usage: check_gtf_with_htseq.py ANNOTATION FEATURE_TYPE GENE_ATTR TRANSCRIPT_ATTR REPORTED

REPORTED holds one tab-separated line per feature in load order: gene id,
transcript id (or "<null>"), chromosome, start, end, strand.  Exits 0 when
the rows equal HTSeq's, in order.
"""
import sys
import HTSeq


def main():
    annotation, ftype, gene_attr, tx_attr, reported = sys.argv[1:6]
    expected = []
    for f in HTSeq.GFF_Reader(annotation):
        if f.type != ftype:
            continue
        def value(name):
            v = f.attr.get(name)
            if v is None:
                return "<null>"
            return str(v)
        gene = value(gene_attr)
        expected.append("\t".join([gene, value(tx_attr), f.iv.chrom, str(f.iv.start + 1), str(f.iv.end),
                                   f.iv.strand]))
    with open(reported) as fh:
        got = [line.rstrip("\n") for line in fh]
    if got != expected:
        for i, (a, b) in enumerate(zip(got, expected)):
            if a != b:
                print("row %d differs:\n  loader: %s\n  htseq:  %s" % (i + 1, a, b))
                break
        print("loader rows: %d, htseq rows: %d" % (len(got), len(expected)))
        return 1
    print("%d %s rows agree" % (len(got), ftype))
    return 0


if __name__ == "__main__":
    sys.exit(main())

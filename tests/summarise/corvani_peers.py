"""corvani against independent counters on a realistic fixture.

Gene level: htseq-count (union, no multi-overlap, unique reads) must give
the same count for every gene, single-end and paired-end, unstranded and
stranded.  Feature level with multi-overlap: bedtools multicov -split.
Invariance: 1 and 8 threads give byte-identical tables, SAM and BAM the
same counts, and name-sorted and position-sorted pairs the same counts.
"""
import os
import subprocess
import sys
import tempfile

ZANDREL = os.environ["ZANDREL"]
SRC = os.environ["SRC_DIR"]
SANITIZED = os.environ.get("ZANDREL_SANITIZED") == "1"


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kw).stdout


def corvani(work, name, annotation, inputs, options):
    out = os.path.join(work, name)
    run([ZANDREL, "corvani", "-a", annotation, "-o", out] + options + inputs)
    return out


def read_table(path):
    rows = {}
    with open(path) as f:
        for line in f:
            if line.startswith("#") or line.startswith("Geneid"):
                continue
            fields = line.rstrip("\n").split("\t")
            rows.setdefault(fields[0], []).append(fields[6:])
    return rows


def htseq_counts(gtf, bam, stranded, order):
    text = run(["htseq-count", "-f", "bam", "-r", order, "-s", stranded, "-a", "0", "-t", "exon", "-i", "gene_id",
                "-m", "union", "--nonunique", "none", "--secondary-alignments", "ignore",
                "--supplementary-alignments", "ignore", bam, gtf])
    counts = {}
    for line in text.splitlines():
        key, value = line.split("\t")
        if not key.startswith("__"):
            counts[key] = int(value)
    return counts


def compare(label, ours, theirs, failures):
    bad = [g for g in theirs if int(ours.get(g, [["0"]])[0][0]) != theirs[g]]
    if bad:
        failures.append("%s: %d genes differ, e.g. %s ours=%s theirs=%s" % (
            label, len(bad), bad[0], ours.get(bad[0]), theirs[bad[0]]))


def check_details(work, gtf, bam, failures):
    """The BAM details pass samtools and their statuses add up to the summary."""
    details_dir = os.path.join(work, "details")
    os.mkdir(details_dir)
    out = corvani(work, "se_details", gtf, [bam], ["-R", "BAM", "--Rpath", details_dir, "-T", "3"])
    details = os.path.join(details_dir, os.path.basename(bam) + ".corvani.bam")
    if subprocess.run(["samtools", "quickcheck", details]).returncode != 0:
        failures.append("details BAM fails samtools quickcheck")
        return
    statuses = {}
    for line in run(["samtools", "view", details]).splitlines():
        status = [f for f in line.split("\t") if f.startswith("XS:Z:")][0][5:]
        key = "Assigned" if status.startswith("Assigned") else status
        statuses[key] = statuses.get(key, 0) + 1
    summary = {}
    with open(out + ".summary") as f:
        for line in f.read().splitlines()[1:]:
            name, value = line.split("\t")
            if int(value):
                summary[name] = int(value)
    if statuses != summary:
        failures.append("details statuses %r differ from the summary %r" % (statuses, summary))


def main():
    failures = []
    with tempfile.TemporaryDirectory() as work:
        n_se, n_pe = (20000, 10000) if SANITIZED else (200000, 100000)
        run(["/usr/bin/python3", os.path.join(SRC, "tests/tools/corvani_fixture.py"), work, "--se", str(n_se),
             "--pe", str(n_pe)])
        gtf = os.path.join(work, "genes.gtf")
        bams = {}
        for kind in ("se", "pe"):
            sam = os.path.join(work, kind + ".sam")
            bams[kind] = os.path.join(work, kind + ".sorted.bam")
            run(["samtools", "sort", "-o", bams[kind], sam])
            run(["samtools", "index", bams[kind]])
        name_sorted = os.path.join(work, "pe.name.bam")
        run(["samtools", "sort", "-n", "-o", name_sorted, bams["pe"]])

        for kind, extra in (("se", []), ("pe", ["-p"])):
            for mode, htseq_mode in (("0", "no"), ("1", "yes"), ("2", "reverse")):
                ours = read_table(corvani(work, "%s_s%s" % (kind, mode), gtf, [bams[kind]], extra + ["-s", mode]))
                theirs = htseq_counts(gtf, bams[kind], htseq_mode, "pos")
                compare("%s -s %s vs htseq-count" % (kind, mode), ours, theirs, failures)

        one = corvani(work, "pe_T1", gtf, [bams["pe"]], ["-p", "-T", "1"])
        eight = corvani(work, "pe_T8", gtf, [bams["pe"]], ["-p", "-T", "8"])
        for suffix in ("", ".summary"):
            if open(one + suffix).read().split("\n", 1)[1] != open(eight + suffix).read().split("\n", 1)[1]:
                failures.append("-T 1 and -T 8 differ in %s" % (suffix or "the count table"))
        by_name = read_table(corvani(work, "pe_name", gtf, [name_sorted], ["-p", "-T", "4"]))
        if by_name != read_table(one):
            failures.append("name-sorted and position-sorted pairs give different counts")
        sam_counts = read_table(corvani(work, "se_sam", gtf, [os.path.join(work, "se.sam")], []))
        if sam_counts != read_table(os.path.join(work, "se_s0")):
            failures.append("SAM and BAM inputs give different counts")

        bed = os.path.join(work, "exons.bed")
        multicov = run(["bedtools", "multicov", "-split", "-bams", bams["se"], "-bed", bed])
        expected = [int(line.split("\t")[-1]) for line in multicov.splitlines()]
        feature = corvani(work, "se_feature", gtf, [bams["se"]], ["-f", "-O"])
        got = []
        with open(feature) as f:
            for line in f:
                if not line.startswith("#") and not line.startswith("Geneid"):
                    got.append(int(line.rstrip("\n").split("\t")[-1]))
        if got != expected:
            bad = [i for i in range(min(len(got), len(expected))) if got[i] != expected[i]]
            failures.append("feature level -O vs bedtools multicov -split: %d of %d rows differ (first row %s)" % (
                len(bad) + abs(len(got) - len(expected)), len(expected), bad[:1]))
        check_details(work, gtf, bams["se"], failures)
    for failure in failures:
        print("FAIL", failure)
    print("%d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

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
    done = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw)
    if done.returncode != 0:
        raise RuntimeError("%s failed:\n%s%s" % (" ".join(cmd), done.stdout[-2000:], done.stderr[-2000:]))
    return done.stdout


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


def compare_pairs(label, details, htseq_sam, failures):
    """Pair by pair against htseq-count's XF tags.

    Where htseq-count's union of the two mates' features holds several genes
    it calls the pair ambiguous; corvani lets each mate vote, so a gene hit
    by both mates wins over one hit by a single mate.  Those pairs may be
    assigned to one of the genes htseq-count lists; every other pair must
    agree exactly.
    """
    theirs = {}
    with open(htseq_sam) as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            xf = [x for x in fields[11:] if x.startswith("XF:Z:")]
            if xf:
                theirs.setdefault(fields[0], xf[0][5:])
    ours = {}
    with open(details) as f:
        for line in f:
            name, status, _, target = line.rstrip("\n").split("\t")
            ours[name] = (status, target)
    disagree, by_votes = [], 0
    for name, xf in theirs.items():
        status, target = ours.get(name, ("missing", ""))
        assigned = status.startswith("Assigned")
        if xf.startswith("__ambiguous["):
            genes = xf[len("__ambiguous["):-1].split("+")
            if assigned and target in genes:
                by_votes += 1
            elif status != "Unassigned_Ambiguity":
                disagree.append((name, xf, status, target))
        elif xf == "__no_feature":
            if status != "Unassigned_NoFeatures":
                disagree.append((name, xf, status, target))
        elif not xf.startswith("__"):
            if not assigned or target != xf:
                disagree.append((name, xf, status, target))
    if disagree:
        failures.append("%s: %d pairs disagree, e.g. %r" % (label, len(disagree), disagree[0]))
    print("%s: %d pairs compared, %d ambiguous pairs resolved by mate votes" % (label, len(theirs), by_votes))


def htseq_with_reads(gtf, bam, stranded, out_sam):
    run(["htseq-count", "-f", "bam", "-r", "pos", "-s", stranded, "-a", "0", "-t", "exon", "-i", "gene_id",
         "-m", "union", "--nonunique", "none", "--secondary-alignments", "ignore",
         "--supplementary-alignments", "ignore", "-o", out_sam, bam, gtf])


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

        for mode, htseq_mode in (("0", "no"), ("1", "yes"), ("2", "reverse")):
            ours = read_table(corvani(work, "se_s%s" % mode, gtf, [bams["se"]], ["-s", mode]))
            theirs = htseq_counts(gtf, bams["se"], htseq_mode, "pos")
            compare("se -s %s vs htseq-count" % mode, ours, theirs, failures)
            details_dir = os.path.join(work, "pe_details_s" + mode)
            os.mkdir(details_dir)
            corvani(work, "pe_s%s" % mode, gtf, [bams["pe"]], ["-p", "-s", mode, "-R", "CORE", "--Rpath", details_dir])
            htseq_sam = os.path.join(work, "htseq_pe_s%s.sam" % mode)
            htseq_with_reads(gtf, bams["pe"], htseq_mode, htseq_sam)
            compare_pairs("pe -s %s vs htseq-count" % mode,
                          os.path.join(details_dir, os.path.basename(bams["pe"]) + ".corvani"), htseq_sam, failures)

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

"""Hand-computed counting cases for corvani.

Each case is a small annotation, a few SAM records and the options of one
run; the expected counts and summary rows were worked out by hand from the
counting rules.  The SAM is converted to BAM with samtools so that both
inputs are exercised.
"""
import os
import subprocess
import sys
import tempfile

ZANDREL = os.environ["ZANDREL"]
HEADER = "@HD\tVN:1.6\tSO:unsorted\n" + "".join(
    "@SQ\tSN:%s\tLN:%d\n" % (name, length)
    for name, length in [("chr1", 100000), ("chr2", 100000), ("1", 100000), ("chr10", 100000), ("100", 100000)])

SAF_BASIC = """GeneID\tChr\tStart\tEnd\tStrand
A\tchr1\t100\t300\t+
B\tchr1\t250\t400\t-
C\tchr1\t1000\t1200\t.
D\tchr2\t100\t200\t+
E\tchr1\t5000\t5100\t+
E\tchr1\t5050\t5300\t+
F\tchr1\t8000\t8100\t+
G\tchr1\t8200\t8300\t+
H\tchr2\t1\t3\t+
"""
SAF_NAMES = """GeneID\tChr\tStart\tEnd\tStrand
P\tchr1\t100\t200\t+
Q\t10\t100\t200\t+
R\tchr100\t100\t200\t+
S\tchrom_one\t100\t200\t+
"""


def se(name, chro, pos, cigar, flag=0, seq_len=None, tags="", mapq=60):
    length = seq_len if seq_len is not None else cigar_query_length(cigar)
    return "%s\t%d\t%s\t%d\t%d\t%s\t*\t0\t0\t%s\t%s%s" % (
        name, flag, chro, pos, mapq, cigar, "A" * length, "I" * length, ("\t" + tags) if tags else "")


def pair(name, chro, pos1, cigar1, pos2, cigar2, flag1=99, flag2=147, chro2=None, tlen=None, tags=""):
    chro2 = chro2 or chro
    rnext1 = "=" if chro2 == chro else chro2
    rnext2 = "=" if chro2 == chro else chro
    t = tlen if tlen is not None else (pos2 + cigar_ref_length(cigar2) - pos1)
    l1, l2 = cigar_query_length(cigar1), cigar_query_length(cigar2)
    extra = ("\t" + tags) if tags else ""
    return [
        "%s\t%d\t%s\t%d\t60\t%s\t%s\t%d\t%d\t%s\t%s%s" % (name, flag1, chro, pos1, cigar1, rnext1, pos2, t, "A" * l1, "I" * l1, extra),
        "%s\t%d\t%s\t%d\t60\t%s\t%s\t%d\t%d\t%s\t%s%s" % (name, flag2, chro2, pos2, cigar2, rnext2, pos1, -t, "A" * l2, "I" * l2, extra),
    ]


def cigar_ops(cigar):
    ops, num = [], ""
    for ch in cigar:
        if ch.isdigit():
            num += ch
        else:
            ops.append((int(num), ch))
            num = ""
    return ops


def cigar_query_length(cigar):
    return sum(n for n, op in cigar_ops(cigar) if op in "MIS=X")


def cigar_ref_length(cigar):
    return sum(n for n, op in cigar_ops(cigar) if op in "MDN=X")


# name, annotation, records, options, expected gene counts, expected summary rows (non-zero only)
CASES = [
    ("single_hit", SAF_BASIC, [se("r1", "chr1", 120, "50M")], [], {"A": "1"}, {"Assigned": 1}),
    ("ambiguous_without_O", SAF_BASIC, [se("r1", "chr1", 240, "50M")], [], {}, {"Unassigned_Ambiguity": 1}),
    ("multi_overlap", SAF_BASIC, [se("r1", "chr1", 240, "50M")], ["-O"], {"A": "1", "B": "1"}, {"Assigned": 1}),
    ("multi_overlap_fraction", SAF_BASIC, [se("r1", "chr1", 240, "50M")], ["-O", "--fraction"],
     {"A": "0.50", "B": "0.50"}, {"Assigned": 1}),
    ("stranded_forward", SAF_BASIC, [se("r1", "chr1", 120, "50M"), se("r2", "chr1", 120, "50M", flag=16)], ["-s", "1"],
     {"A": "1"}, {"Assigned": 1, "Unassigned_NoFeatures": 1}),
    ("reversely_stranded", SAF_BASIC, [se("r1", "chr1", 120, "50M"), se("r2", "chr1", 120, "50M", flag=16)], ["-s", "2"],
     {"A": "1"}, {"Assigned": 1, "Unassigned_NoFeatures": 1}),
    ("unknown_strand_mode1", SAF_BASIC, [se("r1", "chr1", 1050, "50M"), se("r2", "chr1", 1050, "50M", flag=16)],
     ["-s", "1"], {}, {"Unassigned_NoFeatures": 2}),
    ("unknown_strand_mode2", SAF_BASIC, [se("r1", "chr1", 1050, "50M"), se("r2", "chr1", 1050, "50M", flag=16)],
     ["-s", "2"], {"C": "2"}, {"Assigned": 2}),
    ("multimapping_refused", SAF_BASIC, [se("r1", "chr1", 120, "50M", tags="NH:i:3")], [], {},
     {"Unassigned_MultiMapping": 1}),
    ("multimapping_fraction", SAF_BASIC,
     [se("r1", "chr1", 120, "50M", tags="NH:i:3"), se("r1", "chr2", 120, "50M", flag=256, tags="NH:i:3"),
      se("r1", "chr1", 8010, "50M", flag=256, tags="NH:i:3")],
     ["-M", "--fraction"], {"A": "0.33", "D": "0.33", "F": "0.33"}, {"Assigned": 3}),
    ("nh_zero_fraction", SAF_BASIC, [se("r1", "chr1", 120, "50M", tags="NH:i:0")], ["-M", "--fraction"],
     {"A": "1"}, {"Assigned": 1}),
    ("min_overlap", SAF_BASIC, [se("r1", "chr1", 381, "50M")], ["--minOverlap", "30"], {},
     {"Unassigned_Overlapping_Length": 1}),
    ("min_overlap_met", SAF_BASIC, [se("r1", "chr1", 361, "50M")], ["--minOverlap", "30"], {"B": "1"},
     {"Assigned": 1}),
    ("frac_overlap", SAF_BASIC, [se("r1", "chr1", 381, "50M"), se("r2", "chr1", 361, "50M")], ["--fracOverlap", "0.5"],
     {"B": "1"}, {"Assigned": 1, "Unassigned_Overlapping_Length": 1}),
    ("largest_overlap", SAF_BASIC, [se("r1", "chr1", 261, "50M")], ["--largestOverlap"], {"B": "1"}, {"Assigned": 1}),
    ("shift_downstream", SAF_BASIC, [se("r1", "chr1", 8100, "50M")], ["--readShiftType", "downstream",
                                                                   "--readShiftSize", "100"], {"G": "1"},
     {"Assigned": 1}),
    ("shift_left_stops_at_1", SAF_BASIC, [se("r1", "chr2", 5, "20M")], ["--readShiftType", "left", "--readShiftSize",
                                                                      "10"], {"H": "1"}, {"Assigned": 1}),
    # Extension measured from the shifted start: moves and lengthens by 4.
    ("left_extension_after_shift", SAF_BASIC, [se("r1", "chr2", 30, "20M")],
     ["--readShiftType", "left", "--readShiftSize", "25", "--readExtension5", "10"], {"H": "1"}, {"Assigned": 1}),
    ("extension_3prime", SAF_BASIC, [se("r1", "chr1", 8050, "50M")], ["--readExtension3", "120", "-O"],
     {"F": "1", "G": "1"}, {"Assigned": 1}),
    ("meta_feature_length", SAF_BASIC, [se("r1", "chr1", 5060, "20M")], [], {"E": "1"}, {"Assigned": 1}),
    ("pair_one_fragment", SAF_BASIC, pair("p1", "chr1", 110, "40M", 200, "40M"), ["-p"], {"A": "1"}, {"Assigned": 1}),
    ("pair_mate_unmapped", SAF_BASIC,
     ["p1\t73\tchr1\t110\t60\t40M\t=\t110\t0\t%s\t%s" % ("A" * 40, "I" * 40),
      "p1\t133\tchr1\t110\t0\t*\t=\t110\t0\t%s\t%s" % ("A" * 40, "I" * 40)], ["-p"], {"A": "1"}, {"Assigned": 1}),
    ("pair_both_required", SAF_BASIC,
     ["p1\t73\tchr1\t110\t60\t40M\t=\t110\t0\t%s\t%s" % ("A" * 40, "I" * 40),
      "p1\t133\tchr1\t110\t0\t*\t=\t110\t0\t%s\t%s" % ("A" * 40, "I" * 40)], ["-p", "-B"], {},
     {"Unassigned_Unmapped": 1}),
    ("chimeric", SAF_BASIC, pair("p1", "chr1", 110, "40M", 120, "40M", chro2="chr2", flag1=97, flag2=145, tlen=0),
     ["-p", "-C"], {}, {"Unassigned_Chimera": 1}),
    ("fragment_length", SAF_BASIC, pair("p1", "chr1", 110, "40M", 5010, "40M"), ["-p", "-P", "-d", "50", "-D", "600"],
     {}, {"Unassigned_FragmentLength": 1}),
    ("duplicate", SAF_BASIC, [se("r1", "chr1", 120, "50M", flag=1024)], ["--ignoreDup"], {},
     {"Unassigned_Duplicate": 1}),
    ("mapping_quality", SAF_BASIC, [se("r1", "chr1", 120, "50M", mapq=5)], ["-Q", "10"], {},
     {"Unassigned_MappingQuality": 1}),
    ("primary_only", SAF_BASIC, [se("r1", "chr1", 120, "50M", flag=256)], ["--primary"], {},
     {"Unassigned_Secondary": 1}),
    ("split_only", SAF_BASIC, [se("r1", "chr1", 120, "50M"), se("r2", "chr1", 120, "20M500N20M")], ["--splitOnly"],
     {"A": "1"}, {"Assigned": 1, "Unassigned_NonSplit": 1}),
    ("non_split_only", SAF_BASIC, [se("r1", "chr1", 120, "50M"), se("r2", "chr1", 120, "20M500N20M")],
     ["--nonSplitOnly"], {"A": "1"}, {"Assigned": 1, "Unassigned_Split": 1}),
    ("read2pos_5", SAF_BASIC, [se("r1", "chr1", 280, "50M", flag=16)], ["--read2pos", "5", "-O"], {"B": "1"},
     {"Assigned": 1}),
    ("unmapped", SAF_BASIC, ["u1\t4\t*\t0\t0\t*\t*\t0\t0\tAAAA\tIIII"], [], {}, {"Unassigned_Unmapped": 1}),
    ("only_soft_clips", SAF_BASIC, [se("r1", "chr1", 120, "30S")], [], {}, {"Unassigned_NoFeatures": 1}),
    ("chr_prefix_rules", SAF_NAMES,
     [se("r1", "1", 120, "50M"), se("r2", "chr10", 120, "50M"), se("r3", "100", 120, "50M")], [],
     {"P": "1", "Q": "1"}, {"Assigned": 2, "Unassigned_NoFeatures": 1}),
]


def run_case(work, name, annotation, records, options, expected, expected_summary, use_bam):
    saf = os.path.join(work, name + ".saf")
    sam = os.path.join(work, name + ".sam")
    with open(saf, "w") as f:
        f.write(annotation)
    with open(sam, "w") as f:
        f.write(HEADER + "".join(r + "\n" for r in records))
    reads = sam
    if use_bam:
        reads = os.path.join(work, name + ".bam")
        subprocess.run(["samtools", "view", "-b", "-o", reads, sam], check=True)
    out = os.path.join(work, name + (".bam" if use_bam else ".sam") + ".counts")
    cmd = [ZANDREL, "corvani", "-F", "SAF", "-a", saf, "-o", out] + options + [reads]
    done = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if done.returncode != 0:
        return "exit %d\n%s" % (done.returncode, done.stdout[-3000:])
    counts = {}
    with open(out) as f:
        lines = [l for l in f.read().splitlines() if not l.startswith("#")]
    for line in lines[1:]:
        fields = line.split("\t")
        if fields[-1] not in ("0",):
            counts[fields[0]] = fields[-1]
    summary = {}
    with open(out + ".summary") as f:
        for line in f.read().splitlines()[1:]:
            key, value = line.split("\t")
            if value != "0":
                summary[key] = int(value)
    problems = []
    if counts != expected:
        problems.append("counts %r, expected %r" % (counts, expected))
    if summary != expected_summary:
        problems.append("summary %r, expected %r" % (summary, expected_summary))
    if name == "meta_feature_length":
        row = [l for l in lines if l.startswith("E\t")][0].split("\t")
        if row[1:6] != ["chr1", "5000", "5300", "+", "301"]:
            problems.append("meta-feature row %r" % row)
    return "; ".join(problems)


JUNCTION_SAF = """GeneID\tChr\tStart\tEnd\tStrand
J1\tchr1\t900\t1050\t+
J2\tchr1\t1100\t1300\t+
"""


def run_junctions(work):
    """Junction keys, one count per pair for a junction both mates span."""
    saf = os.path.join(work, "j.saf")
    sam = os.path.join(work, "j.sam")
    with open(saf, "w") as f:
        f.write(JUNCTION_SAF)
    records = pair("p1", "chr1", 995, "15M100N20M", 1000, "10M100N20M") + [se("r1", "chr1", 1000, "10M100N20M")]
    with open(sam, "w") as f:
        f.write(HEADER + "".join(r + "\n" for r in records))
    for options, count in (([], "3"), (["-p"], "2")):
        out = os.path.join(work, "j.counts")
        subprocess.run([ZANDREL, "corvani", "-F", "SAF", "-J", "-a", saf, "-o", out] + options + [sam], check=True,
                       stdout=subprocess.DEVNULL)
        with open(out + ".jcounts") as f:
            rows = [l.rstrip("\n").split("\t") for l in f]
        expected = [["J1", "J2", "chr1", "1009", "NA", "chr1", "1110", "NA", count]]
        if rows[1:] != expected:
            return "jcounts rows %r, expected %r (options %r)" % (rows[1:], expected, options)
    return ""


def run_late_contig(work):
    """A SAM read on a contig missing from the header is still counted, and
    the BAM details stay a valid file."""
    saf = os.path.join(work, "late.saf")
    sam = os.path.join(work, "late.sam")
    with open(saf, "w") as f:
        f.write("GeneID\tChr\tStart\tEnd\tStrand\nL\tchrLate\t100\t200\t+\nA\tchr1\t100\t200\t+\n")
    with open(sam, "w") as f:
        f.write(HEADER + se("r1", "chr1", 120, "50M") + "\n" + se("r2", "chrLate", 120, "50M") + "\n")
    out = os.path.join(work, "late.counts")
    done = subprocess.run([ZANDREL, "corvani", "-F", "SAF", "-R", "BAM", "-a", saf, "-o", out, sam],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if done.returncode != 0:
        return "late contig run failed: " + done.stdout[-2000:]
    with open(out) as f:
        counts = {l.split("\t")[0]: l.rstrip("\n").split("\t")[-1] for l in f if not l.startswith(("#", "Geneid"))}
    if counts != {"L": "1", "A": "1"}:
        return "late contig counts %r" % counts
    details = os.path.join(work, "late.sam.corvani.bam")
    if subprocess.run(["samtools", "quickcheck", details]).returncode != 0:
        return "details BAM with a late contig fails samtools quickcheck"
    return ""


def run_long_arguments(work):
    """Very long option values never overrun a buffer."""
    saf = os.path.join(work, "long.saf")
    with open(saf, "w") as f:
        f.write(SAF_BASIC)
    sam = os.path.join(work, "long.sam")
    with open(sam, "w") as f:
        f.write(HEADER + se("r1", "chr1", 120, "50M") + "\n")
    done = subprocess.run([ZANDREL, "corvani", "-F", "SAF", "--maxMOp", "65555", "--extraAttributes", "x" * 5000,
                           "--tmpDir", "/" * 3000 + "tmp", "-a", saf, "-o", os.path.join(work, "long.out"), sam],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if "only GTF files contain additional attributes" not in done.stdout:
        return "long --extraAttributes not refused for SAF: " + done.stdout[-500:]
    return ""


def main():
    failed = 0
    with tempfile.TemporaryDirectory() as work:
        for check in (run_junctions, run_late_contig, run_long_arguments):
            problem = check(work)
            if problem:
                failed += 1
                print("FAIL %s: %s" % (check.__name__, problem))
        for case in CASES:
            for use_bam in (False, True):
                problem = run_case(work, *case, use_bam=use_bam)
                label = "%s[%s]" % (case[0], "bam" if use_bam else "sam")
                if problem:
                    failed += 1
                    print("FAIL %s: %s" % (label, problem))
        print("%d cases, %d failed" % (2 * len(CASES), failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

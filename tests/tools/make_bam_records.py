#!/usr/bin/python3
"""Writes a SAM file of varied records for the BAM writer tests (fixed seed).

Usage: make_bam_records.py OUT.sam RECORDS SEED [--refs SPEC]
SPEC is a comma list of name:length; references named empty* get no reads.
Records cover: mapped on both strands, spliced reads (N) across 16 KiB
windows, unmapped reads placed at their mate, unplaced unmapped reads,
RNEXT "=", a 96-operation CIGAR, odd lengths, lower-case bases, SEQ/QUAL
"*", and A/i/f/Z/H/B optional fields."""
import random
import sys

BASES = "ACGTN"


def cigar_for(rng, length):
    kind = rng.random()
    if kind < 0.15:
        left = rng.randint(1, length - 1)
        intron = rng.choice([50, 900, 16384, 40000, 120000])
        return "%dM%dN%dM" % (left, intron, length - left), left + intron + length - left
    if kind < 0.25:
        clip = rng.randint(1, 5)
        ins = rng.randint(1, 3)
        rest = length - clip - ins
        a = rng.randint(1, rest - 1)
        return "%dS%dM%dI%dD%dM" % (clip, a, ins, rng.randint(1, 4), rest - a), None
    if kind < 0.27:
        # 96 operations: 32 x (2M 1I 3=) over 192 bases is too long; use
        # 48 x (2M 1I) = 144 bases, padded with a soft clip to the length.
        ops = "2M1I" * 48
        return ops, None
    return "%dM" % length, length


def span_of(cigar):
    span = 0
    number = ""
    for c in cigar:
        if c.isdigit():
            number += c
        else:
            if c in "MDN=X":
                span += int(number)
            number = ""
    return span


def tags_for(rng, name_no):
    tags = ["NM:i:%d" % rng.randint(0, 5)]
    pick = rng.random()
    if pick < 0.2:
        tags.append("XS:A:%s" % rng.choice("+-"))
    if rng.random() < 0.3:
        tags.append("XF:f:%s" % rng.choice(["1.5", "-0.25", "1000", "3.75e-05"]))
    if rng.random() < 0.3:
        tags.append("RG:Z:group%d" % (name_no % 3))
    if rng.random() < 0.1:
        tags.append("XH:H:%s" % "".join(rng.choice("0123456789ABCDEF") for _ in range(8)))
    if rng.random() < 0.2:
        sub = rng.choice("cCsSiIf")
        n = rng.randint(0, 6)
        if sub == "f":
            values = [rng.choice(["0.5", "-2", "1.25"]) for _ in range(n)]
        else:
            lo, hi = {"c": (-128, 127), "C": (0, 255), "s": (-32768, 32767), "S": (0, 65535),
                      "i": (-2 ** 31, 2 ** 31 - 1), "I": (0, 2 ** 32 - 1)}[sub]
            values = [str(rng.randint(lo, hi)) for _ in range(n)]
        tags.append("XB:B:%s%s" % (sub, "".join("," + v for v in values)))
    if rng.random() < 0.05:
        tags.append("XL:i:3000000000")
    if rng.random() < 0.05:
        tags.append("XZ:Z:%s" % ("long text " * 20).strip())
    return tags


def main():
    out, count, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    refs = [("empty_first", 5000), ("chr1", 300000), ("empty_middle", 8000), ("chr2", 250000),
            ("chrM", 16569), ("empty_last", 1000)]
    if "--refs" in sys.argv:
        spec = sys.argv[sys.argv.index("--refs") + 1]
        refs = [(item.split(":")[0], int(item.split(":")[1])) for item in spec.split(",")]
    rng = random.Random(seed)
    live = [r for r in refs if not r[0].startswith("empty")]
    with open(out, "w") as f:
        f.write("@HD\tVN:1.6\tSO:unsorted\n")
        for name, length in refs:
            f.write("@SQ\tSN:%s\tLN:%d\n" % (name, length))
        f.write("@PG\tID:maker\tPN:maker\n")
        for i in range(count):
            length = rng.choice([36, 75, 100, 101, 151, 149])
            seq = "".join(rng.choice(BASES) for _ in range(length))
            if rng.random() < 0.05:
                seq = seq.lower()
            qual = "".join(chr(33 + rng.randint(2, 41)) for _ in range(length))
            name = "read%07d" % i
            kind = rng.random()
            ref, ref_len = rng.choice(live)
            tags = tags_for(rng, i)
            if kind < 0.08:
                # Unplaced unmapped.
                fields = [name, "4", "*", "0", "0", "*", "*", "0", "0", seq, qual]
            elif kind < 0.14:
                # Unmapped, placed at its mapped mate.
                pos = rng.randint(1, ref_len - 200)
                fields = [name, "69" if rng.random() < 0.5 else "133", ref, str(pos), "0", "*", "=", str(pos), "0",
                          seq, qual]
            else:
                cigar, span = cigar_for(rng, length)
                if cigar.startswith("2M1I"):
                    length = 144
                    seq = "".join(rng.choice(BASES) for _ in range(length))
                    qual = "".join(chr(33 + rng.randint(2, 41)) for _ in range(length))
                span = span_of(cigar)
                pos = rng.randint(1, max(1, ref_len - span - 1))
                flag = rng.choice([0, 16, 99, 147, 83, 163, 256])
                mate_pos = max(1, min(ref_len - 1, pos + rng.randint(-500, 500)))
                rnext = "=" if flag in (99, 147, 83, 163) else "*"
                pnext = str(mate_pos) if rnext == "=" else "0"
                tlen = str(rng.randint(-600, 600)) if rnext == "=" else "0"
                if rng.random() < 0.04:
                    qual = "*"
                if flag == 256 and rng.random() < 0.5:
                    seq, qual = "*", "*"
                fields = [name, str(flag), ref, str(pos), str(rng.randint(0, 60)), cigar, rnext, pnext, tlen, seq,
                          qual]
            f.write("\t".join(fields + tags) + "\n")


if __name__ == "__main__":
    main()

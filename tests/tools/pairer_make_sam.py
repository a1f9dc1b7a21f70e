#!/usr/bin/python3
"""Writes a SAM file of paired and single reads for the read-pair engine tests.

Order: 'name' keeps mates adjacent, 'shuffle' scatters every record.
"""
import argparse
import random
import sys

ap = argparse.ArgumentParser()
ap.add_argument("--pairs", type=int, default=1000)
ap.add_argument("--singles", type=int, default=0)
ap.add_argument("--orphans", type=int, default=0, help="paired records whose mate is absent")
ap.add_argument("--secondary", type=int, default=0, help="pairs with a second alignment (NH 2, HI 1 and 2)")
ap.add_argument("--unmapped", type=int, default=0, help="pairs with both mates unmapped")
ap.add_argument("--dups-no-hi", type=int, default=0, help="pairs written twice without HI")
ap.add_argument("--first-only", action="store_true", help="write only the first mates")
ap.add_argument("--long-names", action="store_true", help="254-character read names")
ap.add_argument("--slash-names", action="store_true", help="names end in /1 and /2")
ap.add_argument("--order", choices=["name", "shuffle"], default="name")
ap.add_argument("--late-contig", action="store_true", help="one record on a contig missing from the header")
ap.add_argument("--seed", type=int, default=7)
a = ap.parse_args()
rng = random.Random(a.seed)
contigs = [("chr%d" % i, 2000000) for i in range(1, 6)]
out = sys.stdout
out.write("@HD\tVN:1.6\tSO:unsorted\n")
for n, l in contigs:
    out.write("@SQ\tSN:%s\tLN:%d\n" % (n, l))
out.write("@PG\tID:gen\tPN:pairer_make_sam\n")

def name(i):
    base = "r%07d" % i
    if a.long_names:
        base = base + "x" * (254 - len(base))
    return base

def seq(n):
    return "".join(rng.choice("ACGT") for _ in range(n))

def rec(qn, flag, rname, pos, rnext, pnext, tlen, tags):
    s = seq(50)
    return "\t".join([qn, str(flag), rname, str(pos), "60" if rname != "*" else "0", "50M" if rname != "*" else "*",
                      rnext, str(pnext), str(tlen), s, "I" * 50] + tags)

groups = []
idx = 0
def pair(hi_tags, rname=None, p1=None, p2=None, qn=None):
    global idx
    idx += 1
    qn = qn or name(idx)
    rname = rname or rng.choice(contigs)[0]
    p1 = p1 or rng.randint(1, 1900000)
    p2 = p2 or p1 + rng.randint(0, 500)
    rev = rng.random() < 0.5
    f1 = 99 if not rev else 83
    f2 = 147 if not rev else 163
    t = p2 + 50 - p1
    n1 = qn + ("/1" if a.slash_names else "")
    n2 = qn + ("/2" if a.slash_names else "")
    r1 = rec(n1, f1, rname, p1, "=", p2, t, hi_tags)
    r2 = rec(n2, f2, rname, p2, "=", p1, -t, hi_tags)
    return [r1] if a.first_only else [r1, r2]

for i in range(a.pairs):
    groups.append(pair(["NH:i:1", "HI:i:1"]))
for i in range(a.secondary):
    idx += 1
    qn = name(idx)
    g = []
    for hi in (1, 2):
        idx_save = idx
        g += pair(["NH:i:2", "HI:i:%d" % hi], qn=qn)
        idx = idx_save
    groups.append(g)
for i in range(a.unmapped):
    idx += 1
    qn = name(idx)
    groups.append([rec(qn, 77, "*", 0, "*", 0, 0, []), rec(qn, 141, "*", 0, "*", 0, 0, [])])
for i in range(a.dups_no_hi):
    idx += 1
    qn = name(idx)
    rn = rng.choice(contigs)[0]
    p1 = rng.randint(1, 1900000)
    g = pair([], rname=rn, p1=p1, p2=p1 + 100, qn=qn)
    groups.append(g + g)
for i in range(a.orphans):
    idx += 1
    rn = rng.choice(contigs)[0]
    p = rng.randint(1, 1900000)
    groups.append([rec(name(idx), 97, rn, p, "=", p + 200, 250, ["NH:i:1"])])
for i in range(a.singles):
    idx += 1
    rn = rng.choice(contigs)[0]
    groups.append([rec(name(idx), rng.choice([0, 16]), rn, rng.randint(1, 1900000), "*", 0, 0, ["NH:i:1"])])
if a.late_contig:
    idx += 1
    groups.append([rec(name(idx), 0, "chrLate", 100, "*", 0, 0, [])])

if a.order == "shuffle":
    lines = [r for g in groups for r in g]
    rng.shuffle(lines)
else:
    rng.shuffle(groups)
    lines = [r for g in groups for r in g]
for l in lines:
    out.write(l + "\n")

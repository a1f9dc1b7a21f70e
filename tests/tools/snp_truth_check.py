#!/usr/bin/env python3
"""Scores SNP calls against planted truth and compares the SNP caller's
depth counts with samtools mpileup at the truth sites.

  snp_truth_check.py score TRUTH VCF [VCF...]      prints one line per VCF
  snp_truth_check.py counts TRUTH VCF MPILEUP       DP/MM agreement
  snp_truth_check.py require TRUTH VCF MIN_F1 [POS...]   fails below MIN_F1
                                                   or when a POS is missed
A call is a site with a single-base REF; it is true when the planted ALT is
one of its ALT alleles ("site" scores) and, per allele, when each ALT is the
planted one ("allele" scores).
"""
import re
import sys


def truth_sites(path):
    t = {}
    for line in open(path):
        c = line.split()
        t[(c[0], int(c[1]))] = c[3]
    return t


def snp_calls(path):
    calls = {}
    for line in open(path):
        if line.startswith("#"):
            continue
        c = line.rstrip("\n").split("\t")
        if len(c) < 8 or "INDEL" in c[7] or len(c[3]) != 1:
            continue
        alts = [a for a in c[4].split(",") if len(a) == 1 and a != "*"]
        if alts:
            calls[(c[0], int(c[1]))] = (alts, c[7])
    return calls


def f1(tp, fp, fn):
    p = tp / (tp + fp) if tp + fp else 0.0
    r = tp / (tp + fn) if tp + fn else 0.0
    return p, r, (2 * p * r / (p + r) if p + r else 0.0)


def score(truth, calls):
    tp = sum(1 for k, (alts, _) in calls.items() if truth.get(k) in alts)
    fp = len(calls) - tp
    fn = len(truth) - tp
    atp = sum(1 for k, (alts, _) in calls.items() for a in alts if truth.get(k) == a)
    afp = sum(len(alts) for alts, _ in calls.values()) - atp
    return f1(tp, fp, fn), f1(atp, afp, len(truth) - atp), (tp, fp, fn)


def mpileup_counts(path):
    out = {}
    for line in open(path):
        c = line.rstrip("\n").split("\t")
        s = re.sub(r"\^.", "", c[4]).replace("$", "")
        bases, i = [], 0
        while i < len(s):
            if s[i] in "+-":
                j = i + 1
                while s[j].isdigit():
                    j += 1
                i = j + int(s[i + 1:j])
                continue
            bases.append(s[i])
            i += 1
        b = "".join(bases)
        alts = {x: b.count(x) + b.count(x.lower()) for x in "ACGT"}
        out[(c[0], int(c[1]))] = (b.count(".") + b.count(",") + sum(alts.values()), alts)
    return out


def main():
    mode, truth = sys.argv[1], truth_sites(sys.argv[2])
    if mode == "score":
        for path in sys.argv[3:]:
            (p, r, f), (ap, ar, af), (tp, fp, fn) = score(truth, snp_calls(path))
            print("%s: site precision %.4f recall %.4f F1 %.4f (tp %d fp %d fn %d); allele F1 %.4f"
                  % (path, p, r, f, tp, fp, fn, af))
        return 0
    if mode == "require":
        calls = snp_calls(sys.argv[3])
        (p, r, f), _, (tp, fp, fn) = score(truth, calls)
        print("site precision %.4f recall %.4f F1 %.4f (tp %d fp %d fn %d)" % (p, r, f, tp, fp, fn))
        bad = f < float(sys.argv[4])
        for pos in sys.argv[5:]:
            key = (next(iter(truth))[0], int(pos))
            if truth.get(key) not in calls.get(key, ([], ""))[0]:
                print("planted SNP at %s:%s not called" % key)
                bad = True
        return 1 if bad else 0
    if mode == "counts":
        calls, mp = snp_calls(sys.argv[3]), mpileup_counts(sys.argv[4])
        exact = compared = worst = 0
        for key, alt in truth.items():
            if key not in calls or key not in mp:
                continue
            info = dict(kv.split("=", 1) for kv in calls[key][1].split(";") if "=" in kv)
            dp = int(info["DP"])
            mm = dict(zip(calls[key][0], map(int, info["MM"].split(","))))
            d = max(abs(dp - mp[key][0]), abs(mm.get(alt, 0) - mp[key][1][alt]))
            compared += 1
            exact += d == 0
            worst = max(worst, d)
        print("DP/MM equal to samtools mpileup at %d of %d truth sites (largest difference %d)"
              % (exact, compared, worst))
        return 0 if compared >= 0.9 * len(truth) and exact >= 0.97 * compared and worst <= 2 else 1
    return 2


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Generated genotypes shaped like a chromosome, for bench/family_wise/.

make_data.py DIR INDIVIDUALS MARKERS [SEED [BLOCK [AFFECTION]]]

Writes DIR/talvo.{map,ped} (TALVO's tab-separated files: a continuous
covariate, no ties) and DIR/plink.{map,ped} (the same individuals and
genotypes for plink1.9, without the covariate). Half the individuals are
affected (AFFECTION "shuffled": affection drawn at random, independent of
everything else: a data set without effect). Allele frequencies from 0.01 to
0.5, many rare ones (a U-shaped spectrum); 1% missing genotypes. BLOCK > 1:
markers in linkage blocks of that many, each marker of a block copying the
block's first haplotype with probability 0.8 per allele. Deterministic for a
seed.
"""
import random
import sys

out, n, m = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
seed = int(sys.argv[4]) if len(sys.argv) > 4 else 20261226
block = int(sys.argv[5]) if len(sys.argv) > 5 else 1
shuffled = len(sys.argv) > 6 and sys.argv[6] == "shuffled"
rng = random.Random(seed)
freqs = [min(0.5, 0.01 + rng.betavariate(0.5, 1.2) * 0.49) for _ in range(m)]
with open(f"{out}/talvo.map", "w") as tm, open(f"{out}/plink.map", "w") as pm:
    for j in range(m):
        tm.write(f"rs{j}\t1\t{1000 * (j + 1)}\n")
        pm.write(f"1 rs{j} 0 {1000 * (j + 1)}\n")
affected = [2 if i % 2 else 1 for i in range(n)]
if shuffled:
    rng.shuffle(affected)
with open(f"{out}/talvo.ped", "w") as tp, open(f"{out}/plink.ped", "w") as pp:
    for i in range(n):
        covariate = 20 + 60 * rng.random()
        alleles = []
        lead = None
        for j, f in enumerate(freqs):
            pair = ["1" if rng.random() < f else "2", "1" if rng.random() < f else "2"]
            if block > 1 and j % block:
                pair = [lead[a] if rng.random() < 0.8 else pair[a] for a in range(2)]
            else:
                lead = pair
            alleles += ["0", "0"] if rng.random() < 0.01 else pair
        head = [f"F{i}", f"I{i}", "0", "0", str(1 + i % 2), str(affected[i])]
        tp.write("\t".join(head + [f"{covariate:.6f}"] + alleles) + "\n")
        pp.write(" ".join(head + alleles) + "\n")

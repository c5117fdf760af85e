#!/usr/bin/env python3
"""Generated case-control genotypes with an age covariate, for bench/speed/run.sh.

make_data.py DIR INDIVIDUALS MARKERS: DIR/talvo.{map,ped} (TALVO's tab-separated
files) and DIR/plink.{map,ped} (the same individuals and genotypes for plink1.9;
the covariate column left out). Half the individuals affected; allele
frequencies from 0.01 to 0.5 with many rare ones (a U-shaped spectrum); 1%
missing genotypes; covariate (age) with ties at 0.5-year steps. Deterministic.
run.sh asks for 1,000 x 2,000 (its main workloads) and for two genome-scale
sets, 5,000 x 20,000 and 50,000 x 200.
"""
import random
import sys

out, n, m = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(20261224)
freqs = [min(0.5, 0.01 + rng.betavariate(0.5, 1.2) * 0.49) for _ in range(m)]
with open(f"{out}/talvo.map", "w") as tm, open(f"{out}/plink.map", "w") as pm:
    for j in range(m):
        tm.write(f"rs{j}\t1\t{1000 * (j + 1)}\n")
        pm.write(f"1 rs{j} 0 {1000 * (j + 1)}\n")
with open(f"{out}/talvo.ped", "w") as tp, open(f"{out}/plink.ped", "w") as pp:
    for i in range(n):
        aff = 2 if i % 2 else 1
        age = 20 + 0.5 * rng.randrange(120)
        alleles = []
        for f in freqs:
            if rng.random() < 0.01:
                alleles += ["0", "0"]
            else:
                alleles += ["1" if rng.random() < f else "2", "1" if rng.random() < f else "2"]
        head = [f"F{i}", f"I{i}", "0", "0", str(1 + i % 2), str(aff)]
        tp.write("\t".join(head + [f"{age:.1f}"] + alleles) + "\n")
        pp.write(" ".join(head + alleles) + "\n")

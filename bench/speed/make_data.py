#!/usr/bin/env python3
"""Generated case-control genotypes with an age covariate, for bench/speed/run.sh.

make_data.py DIR INDIVIDUALS MARKERS [tied|continuous]: DIR/talvo.{map,ped}
(TALVO's tab-separated files) and DIR/plink.{map,ped} (the same individuals and
genotypes for plink1.9; the covariate column left out). Half the individuals
affected; allele frequencies from 0.01 to 0.5 with many rare ones (a U-shaped
spectrum); 1% missing genotypes; covariate (age) tied at 0.5-year steps (120
values, the default) or continuous: uniform from 20 to 80 with three decimals
(about 990 distinct values among 1,000). The genotypes do not depend on the
shape. Deterministic.
run.sh asks for 1,000 x 2,000 (its main workloads) and for two genome-scale
sets, 5,000 x 20,000 and 50,000 x 200.
"""
import random
import sys

out, n, m = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
shape = sys.argv[4] if len(sys.argv) > 4 else "tied"
if shape not in ("tied", "continuous"):
    sys.exit("make_data.py: the shape is tied or continuous")
rng = random.Random(20261224)
ages = random.Random(20261226)  # apart, so that both shapes get the same genotypes
freqs = [min(0.5, 0.01 + rng.betavariate(0.5, 1.2) * 0.49) for _ in range(m)]
with open(f"{out}/talvo.map", "w") as tm, open(f"{out}/plink.map", "w") as pm:
    for j in range(m):
        tm.write(f"rs{j}\t1\t{1000 * (j + 1)}\n")
        pm.write(f"1 rs{j} 0 {1000 * (j + 1)}\n")
with open(f"{out}/talvo.ped", "w") as tp, open(f"{out}/plink.ped", "w") as pp:
    for i in range(n):
        aff = 2 if i % 2 else 1
        age = 20 + 0.5 * rng.randrange(120)
        if shape == "continuous":
            age = round(ages.uniform(20, 80), 3)
        alleles = []
        for f in freqs:
            if rng.random() < 0.01:
                alleles += ["0", "0"]
            else:
                alleles += ["1" if rng.random() < f else "2", "1" if rng.random() < f else "2"]
        head = [f"F{i}", f"I{i}", "0", "0", str(1 + i % 2), str(aff)]
        text = f"{age:.3f}" if shape == "continuous" else f"{age:.1f}"
        tp.write("\t".join(head + [text] + alleles) + "\n")
        pp.write(" ".join(head + alleles) + "\n")

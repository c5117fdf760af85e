#!/usr/bin/env python3
"""A genome-like data set for bench/adaptive/run.sh: most markers null.

make_data.py DIR INDIVIDUALS MARKERS: DIR/bench.map and DIR/bench.ped. Half the
individuals affected; covariate (age) at 0.5-year steps; allele frequencies
from 0.05 to 0.5; 1% missing genotypes. One marker in a hundred has an
ordered-subset effect: allele 1 is more common among the affected younger
than 40. Deterministic.
"""
import random
import sys

out, n, m = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(20261224)
freqs = [0.05 + 0.45 * rng.random() for _ in range(m)]
with open(f"{out}/bench.map", "w") as bm:
    for j in range(m):
        bm.write(f"rs{j}\t1\t{1000 * (j + 1)}\n")
with open(f"{out}/bench.ped", "w") as bp:
    for i in range(n):
        aff = 2 if i % 2 else 1
        age = 20 + 0.5 * rng.randrange(120)
        alleles = []
        for j, f in enumerate(freqs):
            if j % 100 == 50 and aff == 2 and age < 40:
                f = min(0.9, f + 0.3)
            if rng.random() < 0.01:
                alleles += ["0", "0"]
            else:
                alleles += ["1" if rng.random() < f else "2", "1" if rng.random() < f else "2"]
        head = [f"F{i}", f"I{i}", "0", "0", str(1 + i % 2), str(aff), f"{age:.1f}"]
        bp.write("\t".join(head + alleles) + "\n")

#!/usr/bin/env python3
"""Writes the bundled example as a user's own data would come: a PLINK binary
fileset (plink/example.bed, .bim, .fam), the same genotypes as a PLINK text
fileset with letter alleles (plink/example.ped, .map) and a covariate file
in PLINK's --covar layout (plink/example.covar: FID IID age bmi).

The individuals, genotypes and ages are those of example.ped and example.map
(made by make_example.py), so that `talvo run --bfile examples/plink/example
--covar examples/plink/example.covar --covar-name age` writes the result table
of `talvo run --map examples/example.map --ped examples/example.ped`. Each
marker's two alleles get letters (allele 1 of the pedigree is the .bim's
allele 1); a missing age is NA; bmi is a second, null covariate drawn from a
seeded stream.

    python3 examples/make_plink_example.py [OUTPUT_DIR]   (default: ./plink)
"""

import os
import random
import sys

SEED = 20260115
LETTERS = [("A", "G"), ("C", "T"), ("A", "C"), ("G", "T"), ("A", "T"), ("C", "G")]
BED_CODE = {("1", "1"): 0b00, ("0", "0"): 0b01, ("1", "2"): 0b10, ("2", "1"): 0b10, ("2", "2"): 0b11}


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "plink")
    os.makedirs(out_dir, exist_ok=True)
    with open(os.path.join(here, "example.map")) as f:
        markers = [line.rstrip("\n").split("\t") for line in f if line.strip()]
    with open(os.path.join(here, "example.ped")) as f:
        rows = [line.rstrip("\n").split("\t") for line in f if line.strip()]
    rng = random.Random(SEED)
    base = os.path.join(out_dir, "example")

    with open(base + ".bim", "w") as bim, open(base + ".map", "w") as text_map:
        for k, (name, chrom, position) in enumerate(markers):
            a1, a2 = LETTERS[k % len(LETTERS)]
            bim.write(f"{chrom}\t{name}\t0\t{position}\t{a1}\t{a2}\n")
            text_map.write(f"{chrom}\t{name}\t0\t{position}\n")

    with open(base + ".fam", "w") as fam, open(base + ".covar", "w") as covar, \
            open(base + ".ped", "w") as ped:
        covar.write("FID IID age bmi\n")
        for row in rows:
            fam.write(" ".join(row[0:6]) + "\n")
            age = "NA" if row[6] == "-9999" else row[6]
            bmi = round(rng.gauss(26.0, 4.0), 1)
            covar.write(f"{row[0]} {row[1]} {age} {bmi}\n")
            alleles = []
            for k in range(len(markers)):
                letters = ("0",) + LETTERS[k % len(LETTERS)]
                pair = row[7 + 2 * k: 9 + 2 * k]
                alleles.append(" ".join(letters[int(a)] for a in pair))
            ped.write(" ".join(row[0:6]) + "  " + "  ".join(alleles) + "\n")

    with open(base + ".bed", "wb") as bed:
        bed.write(bytes([0x6C, 0x1B, 0x01]))
        for k in range(len(markers)):
            codes = [BED_CODE[tuple(row[7 + 2 * k: 9 + 2 * k])] for row in rows]
            codes += [0b01] * (-len(codes) % 4)
            bed.write(bytes(codes[i] | codes[i + 1] << 2 | codes[i + 2] << 4 | codes[i + 3] << 6
                            for i in range(0, len(codes), 4)))


if __name__ == "__main__":
    main()

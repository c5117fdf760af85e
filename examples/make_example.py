#!/usr/bin/env python3
"""Writes the bundled example: example.map, example.ped and randkem.txt.

400 unrelated individuals (200 affected, 200 unaffected) typed at 40
biallelic markers on four chromosomes. The covariate is age: age at onset for
the affected, age at examination for the unaffected. One marker, rs4711,
carries an ordered-subset effect: affected individuals with an early onset
(the youngest quarter of the affected, about 42 years and less) carry allele 1
with frequency 0.65 against 0.25 for everybody else, so that the effect shows
in an ascending scan over the affected and is diluted in the whole sample.
The other markers are null. A few genotypes and covariates are missing, coded
0 0 and -9999.

The output is fixed: the generator draws from its own seeded stream and only
through random(), whose values Python keeps stable across versions.

    python3 examples/make_example.py [OUTPUT_DIR]   (default: this folder)
"""

import math
import os
import random
import sys

SEED = 20261222
N_AFFECTED = 200
N_UNAFFECTED = 200
N_MARKERS = 40
EFFECT_MARKER = 16  # 0-based position of rs4711 in the map
EARLY_ONSET_QUANTILE = 0.25
EFFECT_FREQ = 0.65
BASE_FREQ = 0.25
MISSING_GENOTYPE_RATE = 0.01


def normal(rng):
    """Standard normal deviate (Box-Muller), from random() alone."""
    u1 = 1.0 - rng.random()  # in (0, 1], so log is finite
    u2 = rng.random()
    return math.sqrt(-2.0 * math.log(u1)) * math.cos(2.0 * math.pi * u2)


def clip(x, lo, hi):
    return max(lo, min(hi, x))


def genotype(rng, freq1):
    """Two alleles drawn independently: 1 with probability freq1, else 2."""
    if rng.random() < MISSING_GENOTYPE_RATE:
        return (0, 0)
    return tuple(1 if rng.random() < freq1 else 2 for _ in range(2))


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    rng = random.Random(SEED)

    # Map: marker names, chromosomes 1 to 4, positions in base pairs.
    names, chroms, positions = [], [], []
    used = set()
    for k in range(N_MARKERS):
        if k == EFFECT_MARKER:
            name = "rs4711"
        else:
            name = "rs%d" % (1000 + int(rng.random() * 9000000))
            while name in used or name == "rs4711":
                name = "rs%d" % (1000 + int(rng.random() * 9000000))
        used.add(name)
        names.append(name)
        chroms.append(1 + k * 4 // N_MARKERS)
        positions.append(0)
    for chrom in range(1, 5):
        where = [k for k in range(N_MARKERS) if chroms[k] == chrom]
        pos = 1000000 + int(rng.random() * 500000)
        for k in where:
            positions[k] = pos
            pos += 200000 + int(rng.random() * 3000000)
    base_freq = [0.15 + 0.35 * rng.random() for _ in range(N_MARKERS)]
    base_freq[EFFECT_MARKER] = BASE_FREQ

    # Individuals: affected first drawn, then unaffected; rows are shuffled
    # below so that the file does not list them by status.
    people = []
    for i in range(N_AFFECTED + N_UNAFFECTED):
        affected = i < N_AFFECTED
        sex = 1 if rng.random() < 0.5 else 2
        if affected:
            age = round(clip(50.0 + 12.0 * normal(rng), 18.0, 90.0), 1)
            missing = rng.random() < 0.02
        else:
            age = round(clip(55.0 + 10.0 * normal(rng), 18.0, 90.0), 1)
            missing = rng.random() < 0.05
        people.append({"affected": affected, "sex": sex, "age": age, "missing": missing})

    onset = sorted(p["age"] for p in people if p["affected"] and not p["missing"])
    early_limit = onset[int(EARLY_ONSET_QUANTILE * len(onset)) - 1]
    for p in people:
        early = p["affected"] and not p["missing"] and p["age"] <= early_limit
        p["genotypes"] = []
        for k in range(N_MARKERS):
            freq = EFFECT_FREQ if (k == EFFECT_MARKER and early) else base_freq[k]
            p["genotypes"].append(genotype(rng, freq))

    # Fisher-Yates with random() only.
    for i in range(len(people) - 1, 0, -1):
        j = int(rng.random() * (i + 1))
        people[i], people[j] = people[j], people[i]

    with open(os.path.join(out_dir, "example.map"), "w", newline="\n") as f:
        for k in range(N_MARKERS):
            f.write("%s\t%d\t%d\n" % (names[k], chroms[k], positions[k]))

    with open(os.path.join(out_dir, "example.ped"), "w", newline="\n") as f:
        for i, p in enumerate(people):
            covariate = "-9999" if p["missing"] else "%.1f" % p["age"]
            fields = [str(1001 + i), "1", "0", "0", str(p["sex"]),
                      "2" if p["affected"] else "1", covariate]
            for a1, a2 in p["genotypes"]:
                fields += [str(a1), str(a2)]
            f.write("\t".join(fields) + "\n")

    # The seed file the library reads in its work directory; the same line
    # that talvo's --seed 20261222 would stand for.
    with open(os.path.join(out_dir, "randkem.txt"), "w", newline="\n") as f:
        f.write("%d %d %d %d\n" % (SEED, SEED + 1, SEED + 2, SEED + 3))


if __name__ == "__main__":
    main()

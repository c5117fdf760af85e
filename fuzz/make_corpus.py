#!/usr/bin/env python3
"""Writes the seed corpora of the harnesses into corpus/<harness>/.

Each seed is a small input that reaches one path: the accepted forms and the
malformed cases the test suites check. Files that this script does not name
(reproducers of findings, added by hand) are left alone.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def put(harness, name, data):
    path = os.path.join(HERE, "corpus", harness)
    os.makedirs(path, exist_ok=True)
    with open(os.path.join(path, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


# ---- marker map: the file itself ----
for name, text in {
    "three_markers": "rs1\t1\t100\nrs2\t1\t200\nrs3\t2\t50\n",
    "no_final_line_end": "rs1\t1\t100\nrs2\t1\t200",
    "empty": "",
    "tabs_at_both_ends_and_doubled": "\trs8\t5\t1200\t\nrs7\t\t5\t1200\n",
    "carriage_returns": "rs1\t1\t100\r\nrs2\t1\t9\r\n",
    "blank_inside_a_field": "rs 1\tchr 1\t100\n",
    "blank_fifth_line": "a\t1\t1\nb\t1\t2\nc\t1\t3\nd\t1\t4\n\ne\t1\t5\n",
    "two_fields": "a\t1\t1\nb\t1\t2\nc\t1\n",
    "four_fields": "a\t1\t1\nb\t1\t2\t9\n",
    "blanks_instead_of_tabs": "rs1 1 100\n",
    "tabs_only": "a\t1\t1\n\t\t\n",
}.items():
    put("map_reader", name, text)


# ---- VCF reader: a first byte (bit 0 --vcf-filter, bit 1 --id-delim _, bit 2
# bgzip the rest, bit 3 decompression threads) and the file. The seeds
# "bcf_small" and "bcf_small_threads" (a first byte 0 or 8, then a BCF) are
# kept by hand: bcftools view -Ob made the BCF from the text of "text_small".
VCF_HEADER = ("##fileformat=VCFv4.2\n"
              "##FILTER=<ID=q10,Description=\"low\">\n"
              "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"GT\">\n"
              "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"DP\">\n"
              "##contig=<ID=1>\n"
              "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tf_1\tf_2\tf_3\n")
VCF_RECORDS = ("1\t100\trs1\tA\tG\t.\tPASS\t.\tGT\t0/1\t1|1\t./.\n"
               "1\t200\t.\tC\tT\t.\tq10\t.\tGT:DP\t0/.\t.\t0|0:4\n"
               "1\t300\trs3\tA\tC,G\t.\t.\t.\tGT\t0/2\t0/1\t0/0\n"
               "1\t400\trs4\tA\t.\t.\t.\t.\tGT\t0\t0/0/0\t0/0\n"
               "1\t500\trs5\tA\tC\t.\t.\t.\tDP\t1\t2\t3\n")
for name, (how, text) in {
    "text_small": (0, VCF_HEADER + VCF_RECORDS),
    "text_filter_delim_bgzip": (0b1111, VCF_HEADER + VCF_RECORDS),
    "allele_beyond_alt": (0, VCF_HEADER + "1\t100\trs1\tA\tG\t.\t.\t.\tGT\t0/2\t0/0\t0/0\n"),
    "no_chrom_line": (4, VCF_HEADER.split("#CHROM")[0] + VCF_RECORDS),
    "sample_twice": (0, VCF_HEADER.replace("f_3", "f_1") + VCF_RECORDS),
    "fewer_columns": (0, VCF_HEADER + "1\t100\trs1\tA\tG\t.\t.\t.\tGT\t0/1\n"),
    "no_samples": (0, VCF_HEADER.split("\tFORMAT")[0] + "\n1\t100\trs1\tA\tG\t.\t.\t.\n"),
}.items():
    put("vcf_reader", name, bytes([how]) + text.encode())


# ---- pedigree: a first byte (markers = 1 + (b & 3), marker = (b >> 2) % markers)
# and the pedigree file ----
def select(markers, marker):
    return bytes([(markers - 1) | (marker << 2)])


def ones(markers):
    return "\t".join(["1"] * (7 + 2 * markers)) + "\n"


three = open(os.path.join(HERE, "..", "tests", "fixtures", "input", "three_markers.ped")).read()
for k in range(3):
    put("pedigree", f"three_markers_k{k}", select(3, k) + three.encode())
put("pedigree", "empty", select(4, 0))
put("pedigree", "twelve_columns_in_row_2",
    select(3, 0) + (ones(3) + "\t".join(["1"] * 12) + "\n" + ones(3)).encode())
put("pedigree", "blank_line_is_a_row", select(3, 0) + (ones(3) + "\n" + ones(3)).encode())
put("pedigree", "blank_inside_a_field", select(1, 0) + b"FAM 1\t1\t0\t0\t1\t2\t3\t1\t1\n")
put("pedigree", "later_marker_passes_blank_lines",
    select(2, 1) + ("\n" + ones(2) + "\n\nF\tI\t0\t0\t1\t2\t3\t1\t2\t1\t2\r\n").encode())
put("pedigree", "later_marker_short_row", select(2, 1) + (ones(2) + ones(1)).encode())
# Rows past the first block of 64, which a threaded read takes in batches:
# an allele word first met there, and a short row there.
past = "".join(f"F{r}\tI{r}\t0\t0\t1\t{1 + r % 2}\t{r}.5\t1\t{1 + r % 2}\t2\t2\n"
               for r in range(80))
put("pedigree", "rows_past_the_first_block",
    select(2, 1) + past.replace("F70\tI70\t0\t0\t1\t1\t70.5\t1\t1", "F70\tI70\t0\t0\t1\t1\t70.5\tA\t1").encode())
put("pedigree", "short_row_past_the_first_block",
    select(2, 0) + past.replace("\t2\t2\nF75", "\t2\nF75").encode())
put("pedigree", "allele_not_a_number",
    select(2, 1) + b"F1\t1\t0\t0\t1\t2\t5\t1\t2\t1\t1\n"
    b"F1\t2\t0\t0\t2\t1\t6\t1\t2\t2\t2\nF2\t3\t0\t0\t1\t2\t7\t2\t2\tNA\t1\n")

# ---- seed file: the file itself ----
for name, text in {
    "four_values": "20261222 20261223 20261224 20261225\n",
    "as_written": "3525187163  1224771130  4294967295  17  \n",
    "three_values": "1 2 3\n",
    "empty": "",
    "signs_and_letters": "-1 +2 x3 4abc 5\n",
    "tabs_do_not_separate": "1\t2\t3\t4\n",
    "crlf": "11 22 33 44\r\nsecond line\n",
    "long_first_line": " " * 290 + "1 2 3 4 5 6 7 8\n",
}.items():
    put("seed_file", name, text)


# ---- exact test: shape byte (rows = b % 7, columns = b / 7 % 7), layout byte
# (0x80: leading dimension rows - 1, 0x40: 16-bit counts for 2 x 2, else
# rows + (b & 3)), options byte (expected cutoff, percent, minimum, workspace),
# then the cells column by column (0xFF..0xFA are special entries) ----
def table(rows, columns, cells, layout=0, expected=0, percent=0, minimum=0, workspace=0):
    options = expected | (percent << 2) | (minimum << 4) | (workspace << 6)
    return bytes([rows + 7 * columns, layout, options] + cells)


put("fexact", "2x2_small", table(2, 2, [3, 1, 1, 3]))
put("fexact", "2x2_wide", table(2, 2, [], layout=0x40) +
    b"".join(b"\0" + struct.pack("<H", v) for v in (1000, 2000, 1500, 1200)))
put("fexact", "2x2_padded_leading_dim", table(2, 2, [5, 0, 9, 7, 2, 0, 1, 4], layout=2))
put("fexact", "3x4_exact", table(3, 4, [1, 2, 3, 4, 5, 6, 7, 8, 9, 1, 2, 3]))
put("fexact", "5x6_approximated", table(5, 6, [(i * 7) % 10 for i in range(30)], expected=3))
put("fexact", "6x6_small_workspace", table(6, 6, [(i * 3) % 10 for i in range(36)], workspace=2))
put("fexact", "1x5", table(1, 5, [1, 2, 3, 4, 5]))
put("fexact", "no_rows", table(0, 3, []))
put("fexact", "all_zero", table(3, 3, [0] * 9))
put("fexact", "leading_dim_below_rows", table(3, 2, [1, 2, 3, 4], layout=0x80))
put("fexact", "special_entries", table(2, 3, [0xFF, 4, 0xFC, 2, 3, 1]))
put("fexact", "negative_entry", table(2, 2, [0xFE, 1, 2, 3]))
put("fexact", "nan_entry", table(2, 2, [1, 0xFD, 2, 3]))
put("fexact", "large_total", table(2, 2, [0xFB, 1, 2, 3], workspace=3))


# ---- analysis: flags (bit 0 variant, 1 kind, 2 order; 0xFF..0xFD wrong
# flags), threshold, replicates, detail rule, threads of the second run
# (1 + b % 3), eight seed bytes, markers,
# individuals (40 + b % 25), then per individual affection, covariate and one
# genotype byte per marker ----
def genotype(a1, a2):
    code = {0: 0, 1: 1, 2: 4, 3: 7}
    return code[a1] | (code[a2] << 3)


def run(flags, threshold, replicates, detail, markers, individuals, threads=2):
    head = [flags, threshold, replicates, detail, threads - 1] + [3, 1, 4, 1, 5, 9, 2, 6]
    head += [markers - 1, len(individuals) - 40]
    body = []
    for affected, covariate, genotypes in individuals:
        body += [1 if affected else 0, covariate] + [genotype(*g) for g in genotypes]
    return bytes(head + body)


def with_effect(n, markers):
    # Affected individuals with a low covariate carry allele 2 at the first marker.
    people = []
    for i in range(n):
        affected = i % 2 == 0
        covariate = i % 30
        first = (2, 2) if affected and covariate < 12 else (1, 1 + i % 2)
        people.append((affected, covariate, [first] + [(1 + i % 2, 2)] * (markers - 1)))
    return people


put("analysis", "v1_hom_asc_effect", run(1, 0xFC, 20, 1, 2, with_effect(60, 2)))
put("analysis", "v2_risk_desc", run(0b110, 0xFC, 10, 2, 3, with_effect(50, 3), threads=3))
put("analysis", "v1_risk_no_replicates", run(0b011, 0, 0, 0, 1, with_effect(44, 1), threads=1))
missing = [(a, 0xFF if i % 7 == 0 else c, [(0, 1)] if i % 5 == 0 else g)
           for i, (a, c, g) in enumerate(with_effect(64, 1))]
put("analysis", "missing_values", run(0b100, 0xFC, 5, 1, 1, missing))
put("analysis", "too_few_affected", run(1, 0xFC, 5, 0, 1, [(False, 3, [(1, 2)])] * 40))
put("analysis", "wrong_flag", run(0xFF, 0xFC, 5, 0, 1, with_effect(40, 1)))
put("analysis", "negative_replicates", run(1, 0xFC, 0xFF, 0, 1, with_effect(40, 1), threads=1))
put("analysis", "threshold_not_a_number", run(0, 0xFD, 5, 0, 1, with_effect(40, 1)))

# Reproducer of a finding: with a negative replicate count the permutation
# p-value is 0 / 0; the reference path (one thread) and the threaded one must
# print the same NaN. A build whose compiler folds the one 0 / 0 and not the
# other prints "nan" in one and "-nan" in the other.
put("analysis", "finding_nan_sign_negative_replicates",
    run(1, 0xFC, 0xFF, 0, 1, with_effect(40, 1), threads=2))

# ---- selection: which options, the window, the frequency, then the --chr
# list and the --extract, --keep, --exclude and --remove texts split at 0x01 ----
def selection(given, parts, start=0, end=0, maf=0):
    head = bytes([given]) + struct.pack("<HHB", start, end, maf)
    return head + b"\x01".join(p.encode() for p in parts)


CHR, FROM, TO, EXTRACT, KEEP, EXCLUDE, REMOVE, MAF = (1 << b for b in range(8))
for name, seed in {
    "chromosome_list": selection(CHR, ["1-2,X,contig_a"]),
    "chr_names_and_range": selection(CHR, ["chrX,MT,0-1"]),
    "chr_range_backwards": selection(CHR, ["5-2"]),
    "chr_empty_item": selection(CHR, ["1,,2"]),
    "window": selection(CHR | FROM | TO, ["1"], 150, 300),
    "window_position_not_a_number": selection(CHR | TO, ["23"], 0, 10),
    "window_over_two": selection(CHR | FROM, ["1,2"], 5),
    "extract_and_exclude": selection(EXTRACT | EXCLUDE, ["", "m3 x\nm1\nnone\n", "", "m1\n"]),
    "keep_and_remove": selection(KEEP | REMOVE, ["", "", "F0 I0\nF1 I1\nF2 I5\nF9 I9\n", "",
                                                 "F0\tI0\n"]),
    "keep_line_of_one_word": selection(KEEP, ["", "", "F0 I0\nF1\n"]),
    "keeps_nobody": selection(KEEP, ["", "", "FX IX\n"]),
    "maf": selection(MAF, [], maf=100),
    "maf_and_keep": selection(MAF | KEEP, ["", "", "F0 I3\nF1 I4\nF2 I8\n"], maf=60),
    "everything": selection(0xFF, ["1-26", "m0\nm1\nm2\nm4\n", "F0 I0\nF1 I1\nF2 I2\nF0 I3\n",
                                   "m4\n", "F1 I1\n"], 0, 60000, 20),
}.items():
    put("selection", name, seed)

#!/usr/bin/env python3
"""Generates src/expansion/unicode_upper_table.inc: the full Unicode upper-case mapping, and the
title-case forms that differ from it (for capitalising a first letter), packed as case_tables.py
describes. Besides the longer upper-case forms ("\u00df" -> "SS"), the title-case forms that are
not the upper-case form ("\u01c6" -> "\u01c5", "\u00df" -> "Ss") are listed apart.

    python3 tools/gen/unicode_upper_table.py > src/expansion/unicode_upper_table.inc
"""
import sys

from case_tables import code_points, pack_runs, split_mapping, write_header, write_runs, write_sequences

singles, multis = split_mapping((cp, c.upper()) for cp, c in code_points())
titles = [(cp, [ord(x) for x in c.title()]) for cp, c in code_points() if c.title() != c.upper()]
assert all(len(s) <= 3 for _, s in multis + titles)

out = sys.stdout
write_header(out, "unicode_upper_table.py")
write_runs(out, "CaseRun", "kUpperRuns", pack_runs(singles))
out.write("\n")
write_sequences(out, "Code points whose upper-case form is more than one code point.",
                "CaseMulti", "kUpperMultis", multis)
out.write("\n")
write_sequences(out, "Code points whose title-case form is not their upper-case form.",
                "CaseMulti", "kTitleForms", titles)

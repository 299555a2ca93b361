#!/usr/bin/env python3
"""Generates src/expansion/unicode_lower_table.inc: the full Unicode lower-case mapping, packed
as case_tables.py describes (U+0130 -> "i\u0307" is one of the longer mappings listed apart).

    python3 tools/gen/unicode_lower_table.py > src/expansion/unicode_lower_table.inc
"""
import sys

from case_tables import code_points, pack_runs, split_mapping, write_header, write_runs, write_sequences

singles, multis = split_mapping((cp, c.lower()) for cp, c in code_points())

out = sys.stdout
write_header(out, "unicode_lower_table.py")
write_runs(out, "LowerRun", "kLowerRuns", pack_runs(singles))
out.write("\n")
write_sequences(out, "Code points whose lower-case form is more than one code point.",
                "LowerMulti", "kLowerMultis", multis)

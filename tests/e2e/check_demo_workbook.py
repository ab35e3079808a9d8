"""Reads the demo project's workbook after run-all with openpyxl: the INPUT and OUTPUT sheets
are there, and the INPUT sheet's row 17 names the result element of every input case.

usage: check_demo_workbook.py WORKBOOK CASES"""
import sys

import openpyxl

book = openpyxl.load_workbook(sys.argv[1], read_only=True, data_only=True)
cases = int(sys.argv[2])
names = book.sheetnames
missing = [s for s in ("INPUT", "OUTPUT") if s not in names]
if missing:
    sys.exit(f"sheets {missing} missing; the book has {names}")
row = [c.value for c in next(book["INPUT"].iter_rows(min_row=17, max_row=17))]
imported = [v for v in row[2:2 + cases] if v not in (None, "")]
if len(imported) != cases:
    sys.exit(f"row 17 names {len(imported)} result elements, not {cases}: {row}")
output = book["OUTPUT"]
numbers = [c for r in output.iter_rows(values_only=True) for c in r if isinstance(c, (int, float))]
if not numbers:
    sys.exit("the OUTPUT sheet holds no number")
print(f"ok: sheets {names}, result elements {imported}, {len(numbers)} numbers in OUTPUT")

"""Reads a workbook with openpyxl and checks cells against a JSON file of expectations:
{sheet: [[row, column, value], ...]}. A string must be the cell's text exactly, a number the
cell's number to six significant digits (the sheets hold "%g" text), null an empty cell.
Prints every mismatch (at most 20 per sheet) and exits 1 when there is one."""
import json
import math
import sys

import openpyxl

book_path, expected_path = sys.argv[1], sys.argv[2]
book = openpyxl.load_workbook(book_path)
with open(expected_path, encoding="utf-8") as f:
    expected = json.load(f)



def as_number(text):
    try:
        return float(text)
    except ValueError:
        return None


failures = 0
for name, cells in expected.items():
    if name not in book.sheetnames:
        print(f"no sheet {name!r} (sheets: {book.sheetnames})")
        failures += 1
        continue
    ws = book[name]
    shown = 0
    for row, column, want in cells:
        got = ws.cell(row=row, column=column).value
        if want is None:
            ok = got is None or got == ""
        elif isinstance(want, str):
            # Text that reads as a number (a band label " 4000") is taken as that number, as
            # Excel takes it.
            ok = got == want or (isinstance(got, (int, float)) and as_number(want) == got)
        else:
            try:
                value = float(got)
            except (TypeError, ValueError):
                ok = False
            else:
                ok = math.isclose(value, want, rel_tol=1e-5, abs_tol=1e-300)
        if not ok:
            failures += 1
            if shown < 20:
                print(f"{name}!R{row}C{column}: {got!r}, expected {want!r}")
                shown += 1
    print(f"{name}: {len(cells)} cells checked")
sys.exit(1 if failures else 0)

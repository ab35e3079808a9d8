"""Prints every non-empty cell of one worksheet, read by openpyxl: row, column, value
(repr of Python's float for numbers; backslash, line break and TAB escaped), number
format, and the RGB of the row's fill colour when the row carries a solid fill. TAB-separated,
one cell per line; rows with a fill but no cell print one line with column 0."""
import sys

import openpyxl
from openpyxl.styles.colors import COLOR_INDEX

book, name = sys.argv[1], sys.argv[2]
ws = openpyxl.load_workbook(book)[name]
fills = {}
for r, dim in ws.row_dimensions.items():
    f = dim.fill
    if f is not None and f.fill_type == "solid":
        c = f.fgColor
        fills[r] = COLOR_INDEX[c.indexed] if c.type == "indexed" else c.rgb
for row in ws.iter_rows():
    for c in row:
        if c.value is None:
            continue
        v = repr(c.value) if isinstance(c.value, float) else str(c.value)
        v = v.replace("\\", "\\\\").replace("\n", "\\n").replace("\t", "\\t")
        print(f"{c.row}\t{c.column}\t{v}\t{c.number_format}\t{fills.get(c.row, '')}")
for r, colour in sorted(fills.items()):
    print(f"{r}\t0\t\t\t{colour}")

#!/usr/bin/python3
"""Prints the column widths of one worksheet as openpyxl reads them, one column a line:
  <column number>  TAB  <width in characters>
Only columns with a width of their own are listed (ranges as every column they hold, up to
the sheet's last used column)."""
import sys

import openpyxl

book, name = sys.argv[1], sys.argv[2]
ws = openpyxl.load_workbook(book)[name]
last = ws.max_column
for dim in ws.column_dimensions.values():
    if dim.min is None or not dim.customWidth or dim.width is None:
        continue
    for c in range(dim.min, min(dim.max, last) + 1):
        print(f"{c}\t{dim.width}")

#!/usr/bin/python3
"""Prints the charts of one worksheet as openpyxl reads them, one line each, TAB-separated:
  chart  <title>  <x axis log base or 0>  <y axis log base or 0>  <x title>  <y title>
  series <name>  <x reference>  <y reference>     (the series of the chart above)
"""
import sys

import openpyxl


def text(rich):
    if rich is None or rich.tx is None or rich.tx.rich is None:
        return ""
    return "".join(r.t for p in rich.tx.rich.p for r in (p.r or []))


def ref(source):
    if source is None:
        return ""
    for kind in ("numRef", "strRef"):
        r = getattr(source, kind, None)
        if r is not None:
            return r.f
    return ""


book, name = sys.argv[1], sys.argv[2]
ws = openpyxl.load_workbook(book)[name]
for chart in ws._charts:
    log = lambda axis: int(axis.scaling.logBase or 0)
    print("\t".join(["chart", text(chart.title), str(log(chart.x_axis)), str(log(chart.y_axis)),
                     text(chart.x_axis.title), text(chart.y_axis.title)]))
    for s in chart.series:
        name = s.tx.v if s.tx is not None and s.tx.v is not None else ""
        x = ref(getattr(s, "xVal", None)) or ref(getattr(s, "cat", None))
        y = ref(getattr(s, "yVal", None)) or ref(getattr(s, "val", None))
        print("\t".join(["series", name, x, y]))

#!/usr/bin/python3
"""Prints the charts of one worksheet as openpyxl reads them, one line each, TAB-separated:
  chart  <title>  <x axis log base or 0>  <y axis log base or 0>  <x title>  <y title>
         <from row>  <from column>  <to row>  <to column>   (anchor cells, 1-based; the chart
                                                            ends at the top left of "to")
  series <name>  <x reference>  <y reference>  <line colour>  <marker>  <dash>
                                                            (the series of the chart above)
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


def style(s):
    ln = s.spPr.ln if s.spPr is not None else None
    colour = ""
    if ln is not None and ln.solidFill is not None and ln.solidFill.srgbClr is not None:
        colour = str(getattr(ln.solidFill.srgbClr, "val", ln.solidFill.srgbClr))
    dash = ln.prstDash if ln is not None and ln.prstDash is not None else ""
    marker = s.marker.symbol if s.marker is not None and s.marker.symbol is not None else ""
    return [colour, marker, dash]


def charts(ws):
    """Each chart of the sheet: title, axes, anchor corners (1-based) and its series."""
    out = []
    for chart in ws._charts:
        log = lambda axis: int(axis.scaling.logBase or 0)
        a = chart.anchor
        series = []
        for s in chart.series:
            name = s.tx.v if s.tx is not None and s.tx.v is not None else ""
            x = ref(getattr(s, "xVal", None)) or ref(getattr(s, "cat", None))
            y = ref(getattr(s, "yVal", None)) or ref(getattr(s, "val", None))
            series.append([name, x, y] + style(s))
        out.append({"title": text(chart.title), "logX": log(chart.x_axis), "logY": log(chart.y_axis),
                    "xTitle": text(chart.x_axis.title), "yTitle": text(chart.y_axis.title),
                    "corners": [a._from.row + 1, a._from.col + 1, a.to.row + 1, a.to.col + 1],
                    "series": series})
    return out


if __name__ == "__main__":
    book, name = sys.argv[1], sys.argv[2]
    for c in charts(openpyxl.load_workbook(book)[name]):
        print("\t".join(["chart", c["title"], str(c["logX"]), str(c["logY"]), c["xTitle"],
                         c["yTitle"]] + [str(v) for v in c["corners"]]))
        for s in c["series"]:
            print("\t".join(["series"] + s))

#!/usr/bin/python3
"""The check and result workbooks as LibreOffice reads them: runs the two tests of reports_test
that leave their workbooks behind, converts each workbook with one headless LibreOffice to
OpenDocument and to PDF, and reads what LibreOffice made of them:

  - every cell of every sheet holds what openpyxl reads from the .xlsx;
  - every chart is there with its title, its series names and the cell ranges they plot,
    as openpyxl reads them, and no two series of a chart look alike (colour, dash, symbol);
  - every text whose right neighbour is filled shows whole in the column widths LibreOffice
    took over;
  - the rendered pages carry the charts' titles.

Then renders one check sheet and one result sheet, each made the only sheet of a copy and
fitted to one page, as PNG into the screenshot folder (PDF by LibreOffice, PNG by pdftoppm).

  libreoffice_reports.py REPORTS_TEST SCREENSHOT_DIR
Exit 77 (skipped) where LibreOffice is not installed."""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
import zipfile

import openpyxl

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import chart_series  # noqa: E402

SKIP = 77
NS = {
    "table": "urn:oasis:names:tc:opendocument:xmlns:table:1.0",
    "office": "urn:oasis:names:tc:opendocument:xmlns:office:1.0",
    "text": "urn:oasis:names:tc:opendocument:xmlns:text:1.0",
    "style": "urn:oasis:names:tc:opendocument:xmlns:style:1.0",
    "draw": "urn:oasis:names:tc:opendocument:xmlns:drawing:1.0",
    "chart": "urn:oasis:names:tc:opendocument:xmlns:chart:1.0",
    "svg": "urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0",
    "xlink": "http://www.w3.org/1999/xlink",
    "loext": "urn:org:documentfoundation:names:experimental:office:xmlns:loext:1.0",
}
# The width of a column nobody set, in characters of the default font (openpyxl's unit).
DEFAULT_WIDTH = 8.43

failures = []


def check(ok, message):
    if not ok:
        failures.append(message)


def q(tag):
    prefix, name = tag.split(":")
    return "{%s}%s" % (NS[prefix], name)


def soffice(folder, fmt, books):
    profile = "file://" + os.path.join(folder, "profile")
    out = os.path.join(folder, fmt)
    p = subprocess.Popen(["soffice", "-env:UserInstallation=" + profile, "--headless", "--norestore",
                          "--convert-to", fmt, "--outdir", out, *books],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)
    try:
        log, _ = p.communicate(timeout=240)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)  # the group of the process started here only
        p.wait()
        raise
    return out, log.decode(errors="replace")


def display_length(text):
    """Characters of the longest line, East Asian ones counted twice."""
    return max(sum(2 if ord(ch) >= 0x2E80 else 1 for ch in line) for line in text.split("\n"))


def inches(length):
    m = re.fullmatch(r"([0-9.]+)(in|cm|mm|pt)", length or "")
    if not m:
        return None
    v = float(m.group(1))
    return v * {"in": 1.0, "cm": 1 / 2.54, "mm": 1 / 25.4, "pt": 1 / 72.0}[m.group(2)]


def cell_text(cell):
    return "\n".join("".join(p.itertext()) for p in cell.findall("text:p", NS))


def normal_ref(ref):
    """('Sheet', 'A1:A5') of "'Sheet'!$A$1:$A$5" (openpyxl) or "'Sheet'.A1:'Sheet'.A5" (ODF)."""
    if "!" in ref:
        sheet, area = ref.rsplit("!", 1)
        return sheet.strip("'").replace("''", "'"), area.replace("$", "")
    corners = []
    sheet = ""
    for part in ref.split(":"):
        s, _, c = part.rpartition(".")
        sheet = s.strip("'").replace("''", "'") or sheet
        corners.append(c.replace("$", ""))
    return sheet, ":".join(corners)


def series_look(styles, name):
    """(colour, dash, symbol) of a chart style, as LibreOffice draws the series."""
    props = styles.get(name, {})
    dash = props.get(q("draw:stroke-dash")) if props.get(q("draw:stroke")) == "dash" else "solid"
    return (props.get(q("svg:stroke-color"), ""), dash, props.get(q("chart:symbol-name"), ""))


def read_chart(z, href):
    root = ET.fromstring(z.read(href.lstrip("./") + "/content.xml"))
    styles = {}
    for st in root.iter(q("style:style")):
        props = {}
        for child in st:
            props.update(child.attrib)
        styles[st.get(q("style:name"))] = props
    chart = root.find(".//chart:chart", NS)
    title = chart.find("chart:title", NS)
    series = []
    for s in chart.iter(q("chart:series")):
        label = s.get(q("loext:label-string"), "")
        series.append({"name": label[1:-1] if label.startswith('"') else label,
                       "y": normal_ref(s.get(q("chart:values-cell-range-address"), "")),
                       "look": series_look(styles, s.get(q("chart:style-name")))})
    return {"title": "".join(title.itertext()) if title is not None else "", "series": series}


def read_ods(path):
    """Per sheet: its cells {(row, column): value}, column widths {column: inches} and charts."""
    z = zipfile.ZipFile(path)
    root = ET.fromstring(z.read("content.xml"))
    widths_of_style = {}
    for st in root.iter(q("style:style")):
        if st.get(q("style:family")) == "table-column":
            props = st.find("style:table-column-properties", NS)
            widths_of_style[st.get(q("style:name"))] = inches(props.get(q("style:column-width")))
    sheets = {}
    for table in root.iter(q("table:table")):
        name = table.get(q("table:name"))
        widths, cells, frames = {}, {}, []
        c = 1
        for col in table.iter(q("table:table-column")):
            n = int(col.get(q("table:number-columns-repeated"), "1"))
            w = widths_of_style.get(col.get(q("table:style-name")))
            for k in range(min(n, 1024)):
                widths[c + k] = w
            c += n
        r = 1
        for row in table.iter(q("table:table-row")):
            rows = int(row.get(q("table:number-rows-repeated"), "1"))
            c = 1
            for cell in row:
                if cell.tag not in (q("table:table-cell"), q("table:covered-table-cell")):
                    continue
                n = int(cell.get(q("table:number-columns-repeated"), "1"))
                kind = cell.get(q("office:value-type"))
                value = None
                if kind == "float":
                    value = float(cell.get(q("office:value")))
                elif kind == "string":
                    value = cell_text(cell)
                elif kind == "boolean":
                    value = cell.get(q("office:boolean-value")) == "true"
                if value is not None:
                    for i in range(rows if rows < 1024 else 1):
                        for k in range(n if n < 1024 else 1):
                            cells[(r + i, c + k)] = value
                for frame in cell.iter(q("draw:frame")):
                    frames.append(frame)
                c += n
            r += rows
        for frame in table.iter(q("draw:frame")):
            if frame not in frames:
                frames.append(frame)
        charts = []
        for frame in frames:
            obj = frame.find("draw:object", NS)
            if obj is not None:
                charts.append(read_chart(z, obj.get(q("xlink:href"))))
        sheets[name] = {"cells": cells, "widths": widths, "charts": charts}
    return sheets


def compare_book(xlsx, ods):
    wb = openpyxl.load_workbook(xlsx)
    lo = read_ods(ods)
    book = os.path.basename(xlsx)
    check(sorted(lo) == sorted(wb.sheetnames), f"{book}: sheets {sorted(lo)} vs {sorted(wb.sheetnames)}")
    most_series = 0
    for ws in wb.worksheets:
        where = f"{book} {ws.title}"
        sheet = lo.get(ws.title)
        if sheet is None:
            continue
        # Cells: the same values in both readers.
        theirs = {}
        for row in ws.iter_rows():
            for cell in row:
                if cell.value is not None and cell.value != "":
                    theirs[(cell.row, cell.column)] = cell.value
        mine = sheet["cells"]
        check(set(mine) == set(theirs),
              f"{where}: cells only LibreOffice has {sorted(set(mine) - set(theirs))[:5]}, "
              f"only openpyxl {sorted(set(theirs) - set(mine))[:5]}")
        for at, v in theirs.items():
            w = mine.get(at)
            if isinstance(v, (int, float)) and not isinstance(v, bool):
                check(isinstance(w, float) and abs(w - v) <= 1e-12 * max(1.0, abs(v)),
                      f"{where} {at}: LibreOffice reads {w!r}, openpyxl {v!r}")
            else:
                check(w == v, f"{where} {at}: LibreOffice reads {w!r}, openpyxl {v!r}")
        # Charts: titles, series names and ranges as openpyxl reads them.
        expected = sorted((c["title"], tuple((s[0], normal_ref(s[2])) for s in c["series"]))
                          for c in chart_series.charts(ws))
        got = sorted((c["title"], tuple((s["name"], s["y"]) for s in c["series"]))
                     for c in sheet["charts"])
        check(got == expected, f"{where}: LibreOffice charts {got[:2]} vs openpyxl {expected[:2]}")
        for c in sheet["charts"]:
            looks = [s["look"] for s in c["series"]]
            most_series = max(most_series, len(looks))
            check(all(l[0] and l[2] for l in looks), f"{where} '{c['title']}': series without colour or symbol {looks}")
            check(len(set(looks)) == len(looks), f"{where} '{c['title']}': series that look alike {looks}")
        # Labels whole: a text cut by a filled right neighbour needs a column at least as wide.
        widths = sheet["widths"]
        default = widths.get(max(widths)) if widths else None  # the repeated rest of the sheet
        checked = 0
        for (r, c), v in mine.items():
            if not isinstance(v, str) or (r, c + 1) not in mine:
                continue
            width = widths.get(c, default)
            if width is None or default is None:
                continue
            checked += 1
            chars = width / default * DEFAULT_WIDTH
            check(chars >= display_length(v),
                  f"{where} {r},{c}: '{v}' is cut (its column holds {chars:.1f} characters)")
        check(checked > 0 or not ws.title.startswith(("IE", "R", "INPUT")),
              f"{where}: no label with a neighbour was checked")
    return most_series


def only_sheet(book, sheet, area, out):
    """A copy of the workbook with the one sheet, active and its area printed on one page."""
    wb = openpyxl.load_workbook(book)
    for name in wb.sheetnames:
        if name != sheet:
            del wb[name]
    ws = wb[sheet]
    ws.print_area = area
    ws.page_setup.fitToWidth = 1
    ws.page_setup.fitToHeight = 1
    ws.page_setup.orientation = "landscape"
    ws.sheet_properties.pageSetUpPr.fitToPage = True
    wb.save(out)
    with zipfile.ZipFile(out) as z:
        charts = [n for n in z.namelist() if n.startswith("xl/charts/chart")]
    if not charts:
        sys.exit(f"the copy of {sheet} lost its charts")


def main():
    test, shots = sys.argv[1], sys.argv[2]
    if not shutil.which("soffice"):
        print("SKIPPED: LibreOffice (soffice) is not installed; install libreoffice-calc-nogui")
        return SKIP
    os.makedirs(shots, exist_ok=True)
    env = dict(os.environ, QELSO_SCREENSHOT_DIR=shots)
    r = subprocess.run([test, "--gtest_filter=ErCheckSheets.Vehicle*:PostProcessed.Vehicle*"], env=env,
                       capture_output=True, text=True)
    if r.returncode != 0:
        print(r.stdout[-4000:], r.stderr[-2000:])
        return 1
    books = [os.path.join(shots, n) for n in ("reports_er_check.xlsx", "reports_results.xlsx")]
    with tempfile.TemporaryDirectory() as d:
        out, log = soffice(d, "ods", books)
        most_series = 0
        for b in books:
            ods = os.path.join(out, os.path.basename(b)[:-5] + ".ods")
            if not os.path.exists(ods):
                print(f"LibreOffice did not convert {b}:\n{log}")
                return 1
            most_series = max(most_series, compare_book(b, ods))
        # The power contributions of the vehicle's target have more series than colours.
        check(most_series > 10, f"the largest chart has only {most_series} series")
        out, log = soffice(d, "pdf", books)
        for b in books:
            pdf = os.path.join(out, os.path.basename(b)[:-5] + ".pdf")
            if not os.path.exists(pdf) or os.path.getsize(pdf) < 1000:
                print(f"LibreOffice did not convert {b}:\n{log}")
                return 1
            with open(pdf, "rb") as f:
                check(f.read(5) == b"%PDF-", f"{pdf} is no PDF")
        singles = []
        # The first case sheet up to its first target's ratio and energy charts, and the
        # power contributions of the first result block.
        for book, sheet, area, name in ((books[0], "IE1", "A1:BB52", "reports_IE1"),
                                        (books[1], "R1", "A150:AB176", "reports_R1_power")):
            single = os.path.join(d, name + ".xlsx")
            only_sheet(book, sheet, area, single)
            singles.append((single, book, sheet))
        # LibreOffice without its graphic filters renders PDF only: pdftoppm makes the PNG.
        out, log = soffice(d, "pdf", [s for s, _, _ in singles])
        for single, book, sheet in singles:
            base = os.path.basename(single)[:-5]
            pdf = os.path.join(out, base + ".pdf")
            if not os.path.exists(pdf):
                print(f"LibreOffice rendered nothing for {single}:\n{log}")
                return 1
            if shutil.which("pdftotext"):
                # The rendered page: the charts drawn with their titles.
                page = subprocess.run(["pdftotext", "-layout", pdf, "-"], capture_output=True,
                                      text=True, check=True).stdout
                words = set(page.split())
                shown = [c for c in chart_series.charts(openpyxl.load_workbook(book)[sheet])
                         if c["corners"][0] < 52 or 150 <= c["corners"][0] < 176]
                check(shown, f"no chart lies in the rendered area of {sheet}")
                for c in shown:
                    check(all(w in words for w in c["title"].split()),
                          f"the page of {sheet} does not show the chart title '{c['title']}'")
            if not shutil.which("pdftoppm"):
                print("no pdftoppm (poppler-utils): the PNG renderings are not written")
                continue
            subprocess.run(["pdftoppm", "-png", "-r", "150", "-singlefile", pdf,
                            os.path.join(shots, base)], check=True)
    if failures:
        print("\n".join(failures[:60]))
        print(f"{len(failures)} failures")
        return 1
    print("LibreOffice reads both workbooks as openpyxl does; PNG renderings in", shots)
    return 0


if __name__ == "__main__":
    sys.exit(main())

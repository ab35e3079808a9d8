#!/usr/bin/python3
"""Workbooks of the spreadsheet engine as LibreOffice sees them: converted to .ods by one
headless LibreOffice run and checked in the .ods content (fill colours, chart lines, chart
ranges after a row insert, charts of a copied sheet)."""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest
import zipfile

TOOL = None
SKIP = 77
OUT = None


def run(*args):
    r = subprocess.run([TOOL, *args], capture_output=True, text=True)
    if r.returncode != 0:
        raise AssertionError(f"{args}: {r.returncode} {r.stderr}")


def convert(folder, books):
    """One LibreOffice process with a profile of its own converts every book at once."""
    profile = "file://" + os.path.join(folder, "profile")
    out = os.path.join(folder, "ods")
    p = subprocess.Popen(["soffice", "-env:UserInstallation=" + profile, "--headless", "--norestore",
                          "--convert-to", "ods", "--outdir", out, *books],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)
    try:
        log, _ = p.communicate(timeout=240)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)  # the group of the process started here, nothing else
        p.wait()
        raise
    return out, log.decode(errors="replace")


def ods(name):
    with zipfile.ZipFile(os.path.join(OUT, name)) as z:
        return {n: z.read(n).decode() for n in z.namelist() if n.endswith("content.xml")}


def cell_colours(content):
    """Background colour of each cell, as "Sheet!A1" -> "#rrggbb"."""
    styles = dict(re.findall(r'<style:style style:name="([^"]+)" style:family="table-cell"[^>]*>'
                             r'<style:table-cell-properties fo:background-color="(#[0-9a-f]{6})"', content))
    colours = {}
    for name, body in re.findall(r'<table:table table:name="([^"]+)"[^>]*>(.*?)</table:table>', content, re.S):
        row = 0
        for rattrs, rbody in re.findall(r'<table:table-row([^>]*)>(.*?)</table:table-row>', body, re.S):
            col = 0
            for cattrs in re.findall(r'<table:(?:covered-)?table-cell([^>]*?)/?>', rbody):
                style = re.search(r'table:style-name="([^"]+)"', cattrs)
                rep = int((re.search(r'number-columns-repeated="(\d+)"', cattrs) or [0, 1])[1])
                if style and style.group(1) in styles:
                    for k in range(min(rep, 30)):
                        colours[f"{name}!{chr(65 + col + k) if col + k < 26 else '?'}{row + 1}"] = styles[style.group(1)]
                col += rep
            row += int((re.search(r'number-rows-repeated="(\d+)"', rattrs) or [0, 1])[1])
    return colours


def charts(files, sheet):
    """The chart objects drawn on a sheet: their series ranges and series styles."""
    content = files["content.xml"]
    table = re.search(r'<table:table table:name="%s"[^>]*>(.*?)</table:table>' % re.escape(sheet), content, re.S)
    found = []
    for href in re.findall(r'<draw:object [^>]*xlink:href="\./([^"]+)"', table.group(1)):
        obj = files[href + "/content.xml"]
        series = re.findall(r'<chart:series chart:style-name="([^"]+)"[^>]*chart:values-cell-range-address="([^"]+)"', obj)
        styles = {}
        for style, _ in series:
            body = re.search(r'<style:style style:name="%s".*?</style:style>' % style, obj, re.S).group(0)
            styles[style] = body
        kind = re.search(r'<chart:chart [^>]*chart:class="chart:(\w+)"', obj).group(1)
        found.append({"kind": kind, "ranges": [r for _, r in series], "styles": [styles[s] for s, _ in series]})
    return found


class WrittenBooksInLibreOffice(unittest.TestCase):
    def test_fill_colours_are_the_palette_colours(self):
        colours = cell_colours(ods("sample.ods")["content.xml"])
        # Colour index 6 yellow, 15 silver, 36 light yellow, 48 grey 40% (the whole row 4).
        for ref, rgb in (("INPUT!B2", "#ffff00"), ("INPUT!B3", "#ffff00"), ("INPUT!D2", "#c0c0c0"),
                         ("INPUT!D3", "#ffff99"), ("INPUT!A4", "#969696"), ("INPUT!C4", "#969696")):
            with self.subTest(cell=ref):
                self.assertEqual(colours.get(ref), rgb)
        self.assertNotIn("INPUT!A1", colours)

    def test_line_chart_series_are_drawn_with_lines_of_their_own_colour(self):
        line = [c for c in charts(ods("sample.ods"), "OUTPUT") if c["kind"] == "line"]
        self.assertEqual(len(line), 1)
        colours = []
        for style in line[0]["styles"]:
            self.assertNotIn('draw:stroke="none"', style)
            colour = re.search(r'svg:stroke-color="(#[0-9a-f]{6})"', style)
            self.assertIsNotNone(colour, style)
            colours.append(colour.group(1))
        self.assertEqual(len(set(colours)), 2)

    def test_row_insert_moves_the_chart_ranges(self):
        before = sorted(r for c in charts(ods("sample.ods"), "OUTPUT") for r in c["ranges"])
        after = sorted(r for c in charts(ods("reworked.ods"), "OUTPUT") for r in c["ranges"])
        self.assertEqual(before, ["OUTPUT.B2:OUTPUT.B6", "OUTPUT.C2:OUTPUT.C6", "OUTPUT.C2:OUTPUT.C6"])
        self.assertEqual(after, ["OUTPUT.B3:OUTPUT.B7", "OUTPUT.C3:OUTPUT.C7", "OUTPUT.C3:OUTPUT.C7"])

    def test_copied_sheet_has_its_charts_plotting_its_own_cells(self):
        copy = charts(ods("reworked.ods"), "Copy")
        self.assertEqual(sorted(c["kind"] for c in copy), ["line", "scatter"])
        self.assertEqual(sorted(r for c in copy for r in c["ranges"]),
                         ["Copy.B3:Copy.B7", "Copy.C3:Copy.C7", "Copy.C3:Copy.C7"])

    def test_book_with_an_entry_on_the_strings_relationship_opens_after_our_save(self):
        content = ods("ghost.ods")["content.xml"]
        # The sheets LibreOffice lists in the book as it came (the entry shows as an empty sheet).
        given = ods("ghost-src.ods")["content.xml"]
        names = re.findall(r'<table:table table:name="([^"]+)"', content)
        self.assertEqual(names[0], "Data")
        self.assertEqual(names, re.findall(r'<table:table table:name="([^"]+)"', given))
        self.assertIn("<text:p>edited</text:p>", content)
        # C3 with its number format as LibreOffice shows it.
        self.assertRegex(content, r'office:value="7"[^>]*>\s*<text:p>7\.000</text:p>')


def ghost_book(folder):
    """An openpyxl book whose second sheet entry names a missing strings part, saved by us."""
    import openpyxl
    from openpyxl_check import with_ghost_entry
    plain, src, out = (os.path.join(folder, n) for n in ("plain.xlsx", "ghost-src.xlsx", "ghost.xlsx"))
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    ws["C3"] = 7
    ws["C3"].number_format = "0.000"
    wb.save(plain)
    with_ghost_entry(plain, src)
    run("retext", src, out, "edited")
    return [src, out]


if __name__ == "__main__":
    TOOL = sys.argv.pop(1)
    if not shutil.which("soffice"):
        print("SKIPPED: LibreOffice (soffice) is not installed; install libreoffice-calc-nogui")
        sys.exit(SKIP)
    with tempfile.TemporaryDirectory() as d:
        sample, reworked = os.path.join(d, "sample.xlsx"), os.path.join(d, "reworked.xlsx")
        run("sample", sample)
        run("rework", sample, reworked, "OUTPUT")
        OUT, log = convert(d, [sample, reworked, *ghost_book(d)])
        missing = [n for n in ("sample.ods", "reworked.ods", "ghost-src.ods", "ghost.ods")
                   if not os.path.exists(os.path.join(OUT, n))]
        if missing:
            sys.exit(f"LibreOffice converted nothing for {missing}:\n{log}")
        result = unittest.main(verbosity=1, exit=False).result
    sys.exit(0 if result.wasSuccessful() else 1)

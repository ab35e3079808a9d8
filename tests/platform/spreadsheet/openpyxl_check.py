#!/usr/bin/python3
"""Workbooks of the spreadsheet engine read back by openpyxl, and openpyxl's workbooks
(charts, styles, defined names) opened, edited and saved by the engine."""
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest
import zipfile
import xml.etree.ElementTree as ET

import openpyxl
from openpyxl.chart import LineChart, Reference
from openpyxl.styles import Font, PatternFill
from openpyxl.styles.colors import COLOR_INDEX
from openpyxl.workbook.defined_name import DefinedName

TOOL = None


def run(*args):
    r = subprocess.run([TOOL, *args], capture_output=True, text=True)
    if r.returncode != 0:
        raise AssertionError(f"{args}: {r.returncode} {r.stderr}")
    return r.stdout


def fill_rgb(fill):
    """The colour a reader paints: palette entries through openpyxl's own palette."""
    color = fill.fgColor
    if color.type == "indexed":
        return COLOR_INDEX[color.indexed][2:]
    return color.rgb[2:] if color.type == "rgb" else None


def parts(path):
    with zipfile.ZipFile(path) as z:
        return {n: z.read(n) for n in z.namelist()}


class EngineFilesReadByOpenpyxl(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.path = os.path.join(cls.dir.name, "sample.xlsx")
        run("sample", cls.path)
        cls.wb = openpyxl.load_workbook(cls.path)

    def test_sheet_names_and_order(self):
        self.assertEqual(self.wb.sheetnames, ["INPUT", "OUTPUT", "Z"])
        self.assertEqual(self.wb.active.title, "OUTPUT")

    def test_cell_types_and_values(self):
        ws = self.wb["INPUT"]
        expect = {
            "A1": ("s", "Name"), "B1": ("n", 1e-20), "C1": ("b", True), "D1": ("s", "007"), "E1": ("n", None),
            "A2": ("n", 3.25), "C2": ("n", 12),
            # openpyxl cannot hold a control character and leaves its escape as it stands.
            "A3": ("s", "a<b & \"c\"\n_x0001_ _x0041_ \u6e2c"),
            "A5": ("s", " padded "),
        }
        for ref, (dtype, value) in expect.items():
            with self.subTest(ref=ref):
                self.assertEqual(ws[ref].value, value)
                if value is not None:
                    self.assertEqual(ws[ref].data_type, dtype)
        out = self.wb["OUTPUT"]
        self.assertEqual([out.cell(r, 1).value for r in range(2, 7)], [100, 125, 160, 200, 250])
        self.assertEqual([out.cell(r, 3).value for r in range(2, 7)], [0.5, 1.0, 1.5, 2.0, 2.5])
        # Nothing else: every cell with a value is one the sample wrote.
        present = {c.coordinate for row in ws.iter_rows() for c in row if c.value is not None}
        self.assertEqual(present, {k for k, (_, v) in expect.items() if v is not None})
        self.assertEqual(sum(1 for row in out.iter_rows() for c in row if c.value is not None), 16)
        self.assertEqual(self.wb["Z"].max_row, 1)
        self.assertIsNone(self.wb["Z"]["A1"].value)

    def test_shared_strings_decode_by_the_format_rule(self):
        # openpyxl leaves most _xHHHH_ escapes as they stand, so the rule is applied here:
        # each escape is one character, and _x005F_ is an underscore that starts none.
        main = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"
        root = ET.fromstring(parts(self.path)["xl/sharedStrings.xml"])
        texts = ["".join(t.text or "" for t in si.iter(main + "t")) for si in root.findall(main + "si")]
        decoded = [re.sub("_x([0-9A-Fa-f]{4})_", lambda m: chr(int(m.group(1), 16)), s) for s in texts]
        self.assertIn("a<b & \"c\"\n\x01 _x0041_ \u6e2c", decoded)

    def test_fill_colours_and_number_formats(self):
        ws = self.wb["INPUT"]
        self.assertEqual(ws["A2"].number_format, "0.0")
        self.assertEqual(ws["C2"].number_format, "0")
        self.assertEqual(ws["A1"].number_format, "General")
        # Colour index 6 is yellow, 15 silver, 36 light yellow, 48 grey 40%.
        for ref, rgb in (("B2", "FFFF00"), ("B3", "FFFF00"), ("D2", "C0C0C0"), ("D3", "FFFF99")):
            with self.subTest(ref=ref):
                self.assertEqual(ws[ref].fill.patternType, "solid")
                self.assertEqual(fill_rgb(ws[ref].fill), rgb)
        self.assertIsNone(ws["B1"].fill.patternType)
        row = ws.row_dimensions[4]
        self.assertEqual(row.fill.patternType, "solid")
        self.assertEqual(fill_rgb(row.fill), "969696")

    def test_chart_parts_present(self):
        names = parts(self.path)
        charts = sorted(n for n in names if n.startswith("xl/charts/chart"))
        self.assertEqual(len(charts), 2)
        self.assertTrue(any(n.startswith("xl/drawings/drawing") for n in names))
        ws = self.wb["OUTPUT"]
        kinds = sorted(type(c).__name__ for c in ws._charts)
        self.assertEqual(kinds, ["LineChart", "ScatterChart"])
        scatter = [c for c in ws._charts if type(c).__name__ == "ScatterChart"][0]
        self.assertEqual(scatter.x_axis.scaling.logBase, 10)
        self.assertEqual(scatter.y_axis.scaling.logBase, 10)
        line = [c for c in ws._charts if type(c).__name__ == "LineChart"][0]
        self.assertEqual(len(line.series), 2)
        self.assertEqual(line.series[1].val.numRef.f, "'OUTPUT'!$C$2:$C$6")
        self.assertEqual([p.v for p in line.series[0].val.numRef.numCache.pt], [60, 61, 62, 63, 64])


def width_of(ws, letter):
    """The width openpyxl gives the column, through the <col> range that holds it (None for
    the default width)."""
    index = openpyxl.utils.column_index_from_string(letter)
    for dim in ws.column_dimensions.values():
        if dim.min is not None and dim.min <= index <= dim.max and dim.customWidth:
            return dim.width
    return None


class FittedColumnsReadByOpenpyxl(unittest.TestCase):
    """Columns fitted by the engine: each at least as wide as its longest text (in characters,
    East Asian ones counted twice), the other columns of a split range as the file had them."""

    @classmethod
    def setUpClass(cls):
        from openpyxl.worksheet.dimensions import ColumnDimension
        cls.dir = tempfile.TemporaryDirectory()
        src = os.path.join(cls.dir.name, "cols.xlsx")
        wb = openpyxl.Workbook()
        ws = wb.active
        ws.title = "Data"
        ws["B1"] = "kept"
        ws["D1"] = "styled"
        cd = ColumnDimension(ws, index="B", width=20)
        cd.min, cd.max = 2, 5
        cd.font = Font(italic=True)
        ws.column_dimensions["B"] = cd
        ws.column_dimensions["G"].width = 30
        wb.save(src)
        cls.out = os.path.join(cls.dir.name, "fitted.xlsx")
        run("fit", src, cls.out)
        cls.wb = openpyxl.load_workbook(cls.out)

    def test_fitted_columns_show_their_longest_text(self):
        ws = self.wb["Data"]
        self.assertGreaterEqual(width_of(ws, "C"), len("A label much longer than its column"))
        self.assertGreaterEqual(width_of(ws, "H"), 2 * 13)  # thirteen wide characters
        self.assertGreaterEqual(width_of(ws, "D"), len("0.000123457"))
        # The title in row 1 lay outside the fitted rows.
        self.assertLess(width_of(ws, "H"), len("A title far longer than anything below it"))
        fresh = self.wb["Fresh"]
        self.assertGreaterEqual(width_of(fresh, "A"), len("Error Allowance (IDC) [dB]"))
        self.assertGreaterEqual(width_of(fresh, "B"), len("ResultRoad60kmh"))

    def test_columns_without_text_keep_their_width_and_style(self):
        ws = self.wb["Data"]
        self.assertEqual(width_of(ws, "B"), 20)
        self.assertEqual(width_of(ws, "E"), 20)
        self.assertEqual(width_of(ws, "G"), 30)
        self.assertIsNone(width_of(ws, "A"))
        self.assertIsNone(width_of(ws, "F"))
        self.assertEqual(ws["B1"].value, "kept")
        # The style of the split range stays on every part of it.
        for letter in "BCDE":
            index = openpyxl.utils.column_index_from_string(letter)
            dim = next(d for d in ws.column_dimensions.values() if d.min <= index <= d.max)
            with self.subTest(column=letter):
                self.assertTrue(dim.font.i)

    def test_column_ranges_stay_ordered_and_apart(self):
        for ws in self.wb.worksheets:
            spans = sorted((d.min, d.max) for d in ws.column_dimensions.values() if d.min)
            for (a, b), (c, d) in zip(spans, spans[1:]):
                with self.subTest(sheet=ws.title, first=(a, b), second=(c, d)):
                    self.assertLess(b, c)


class OpenpyxlFilesEditedByTheEngine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.src = os.path.join(cls.dir.name, "theirs.xlsx")
        wb = openpyxl.Workbook()
        ws = wb.active
        ws.title = "Data"
        ws["A1"] = "title"
        ws["C3"] = "bold"
        ws["C3"].font = Font(bold=True)
        ws["D4"] = 1.5
        ws["D4"].number_format = "0.000"
        ws["D5"].fill = PatternFill("solid", fgColor="FFFF00")
        ws["E1"] = "=D4*2"
        ws.merge_cells("F1:G2")
        plot = wb.create_sheet("Plot")
        for i in range(1, 6):
            plot.cell(i, 1, i)
            plot.cell(i, 2, i * i)
        chart = LineChart()
        chart.add_data(Reference(plot, min_col=2, min_row=1, max_row=5))
        plot.add_chart(chart, "D2")
        wb.defined_names.append(DefinedName("Squares", attr_text="Plot!$B$1:$B$5"))
        wb.save(cls.src)
        cls.out = os.path.join(cls.dir.name, "edited.xlsx")
        run("edit", cls.src, cls.out)
        cls.wb = openpyxl.load_workbook(cls.out)

    def test_edits_are_there(self):
        self.assertEqual(self.wb.sheetnames, ["Data", "Plot", "Added"])
        ws = self.wb["Data"]
        self.assertEqual(ws["A1"].value, "edited")
        self.assertEqual(ws["B2"].value, 42)
        self.assertEqual(self.wb["Added"]["A1"].value, "new sheet")

    def test_styles_formulas_merges_and_names_survive(self):
        ws = self.wb["Data"]
        self.assertTrue(ws["C3"].font.bold)
        self.assertEqual(ws["D4"].number_format, "0.000")
        self.assertEqual(ws["D5"].fill.fgColor.rgb, "00FFFF00")
        self.assertEqual(ws["E1"].value, "=D4*2")
        self.assertIn("F1:G2", [str(r) for r in ws.merged_cells.ranges])
        name = self.wb.defined_names.get("Squares")
        self.assertIsNotNone(name)
        self.assertEqual(name.attr_text, "Plot!$B$1:$B$5")

    def test_untouched_parts_are_byte_for_byte(self):
        a, b = parts(self.src), parts(self.out)
        for name in a:
            if name.startswith(("xl/charts/", "xl/drawings/", "xl/worksheets/_rels/")) or name == "xl/worksheets/sheet2.xml":
                with self.subTest(part=name):
                    self.assertIn(name, b)
                    self.assertEqual(a[name], b[name])
        self.assertEqual(len(self.wb["Plot"]._charts), 1)

    def test_deleting_the_chart_sheet_takes_its_drawing_and_chart_along(self):
        out = os.path.join(self.dir.name, "deleted.xlsx")
        run("delete", self.src, out, "Plot")
        names = parts(out)
        self.assertFalse([n for n in names if n.startswith(("xl/charts/", "xl/drawings/"))])
        types = names["[Content_Types].xml"].decode()
        self.assertNotIn("/xl/charts/", types)
        self.assertNotIn("/xl/drawings/", types)
        wb = openpyxl.load_workbook(out)
        self.assertEqual(wb.sheetnames, ["Data"])
        self.assertEqual(wb["Data"]["C3"].value, "bold")


class RowInsertOnOpenpyxlFile(unittest.TestCase):
    def test_cells_merges_formulas_and_names_move_down(self):
        with tempfile.TemporaryDirectory() as d:
            src, out = os.path.join(d, "in.xlsx"), os.path.join(d, "out.xlsx")
            wb = openpyxl.Workbook()
            ws = wb.active
            ws.title = "Data"
            for r in range(1, 6):
                ws.cell(r, 1, r * 10)
            ws["B1"] = "=SUM(A1:A5)"
            ws["B4"] = "=A4*2"
            ws.merge_cells("C3:D4")
            ws["E5"].number_format = "0.0"
            ws["E5"] = 2.5
            local = DefinedName("Tail", attr_text="Data!$A$4:$A$5", localSheetId=0)
            wb.defined_names.append(local)
            other = wb.create_sheet("Other")
            other["A1"] = "=Data!A4+1"
            wb.save(src)
            run("insert", src, out, "3")
            wb = openpyxl.load_workbook(out)
            self.assertEqual(wb.sheetnames, ["Data", "Other", "Copy"])
            ws = wb["Data"]
            self.assertEqual([ws.cell(r, 1).value for r in range(1, 7)], [10, 20, None, 30, 40, 50])
            self.assertEqual(ws["B1"].value, "=SUM(A1:A6)")
            self.assertEqual(ws["B5"].value, "=A5*2")
            self.assertEqual([str(m) for m in ws.merged_cells.ranges], ["C4:D5"])
            self.assertEqual(ws["E6"].number_format, "0.0")
            self.assertEqual(fill_rgb(ws.row_dimensions[3].fill), "969696")
            self.assertEqual(wb["Other"]["A1"].value, "=Data!A5+1")
            self.assertEqual(wb["Copy"]["B5"].value, "=A5*2")
            names = [n for n in wb.defined_names.definedName if n.name == "Tail"]
            self.assertEqual([(n.attr_text, n.localSheetId) for n in names], [("Data!$A$5:$A$6", 0)])


class PrefixedElements(unittest.TestCase):
    def test_sheet_written_with_a_prefix_is_edited_and_stays_readable(self):
        import re
        with tempfile.TemporaryDirectory() as d:
            plain, prefixed, out = (os.path.join(d, n) for n in ("p.xlsx", "x.xlsx", "o.xlsx"))
            wb = openpyxl.Workbook()
            ws = wb.active
            ws.title = "Data"
            ws["A1"] = "old"
            ws["C3"] = 7
            ws.merge_cells("D1:E1")
            wb.save(plain)
            main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
            with zipfile.ZipFile(plain) as zin, zipfile.ZipFile(prefixed, "w", zipfile.ZIP_DEFLATED) as zout:
                for name in zin.namelist():
                    data = zin.read(name)
                    if name in ("xl/worksheets/sheet1.xml", "xl/workbook.xml", "xl/styles.xml", "xl/sharedStrings.xml"):
                        text = data.decode("utf-8")
                        text = re.sub(r"<(/?)(?![?!])([A-Za-z]+)([ />])", r"<\1x:\2\3", text)
                        text = text.replace(f'xmlns="{main}"', f'xmlns:x="{main}"')
                        data = text.encode("utf-8")
                    zout.writestr(name, data)
            self.assertIn(b"<x:row", parts(prefixed)["xl/worksheets/sheet1.xml"])
            run("edit", prefixed, out)
            wb = openpyxl.load_workbook(out)
            self.assertEqual(wb.sheetnames, ["Data", "Added"])
            ws = wb["Data"]
            self.assertEqual((ws["A1"].value, ws["B2"].value, ws["C3"].value), ("edited", 42, 7))
            self.assertEqual([str(m) for m in ws.merged_cells.ranges], ["D1:E1"])


STRICT = [
    ("http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties",
     "http://purl.oclc.org/ooxml/officeDocument/relationships/extendedProperties"),
    ("http://schemas.openxmlformats.org/officeDocument/2006/extended-properties",
     "http://purl.oclc.org/ooxml/officeDocument/extendedProperties"),
    ("http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes",
     "http://purl.oclc.org/ooxml/officeDocument/docPropsVTypes"),
    ("http://schemas.openxmlformats.org/officeDocument/2006/relationships",
     "http://purl.oclc.org/ooxml/officeDocument/relationships"),
    ("http://schemas.openxmlformats.org/spreadsheetml/2006/main", "http://purl.oclc.org/ooxml/spreadsheetml/main"),
    ("http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing",
     "http://purl.oclc.org/ooxml/drawingml/spreadsheetDrawing"),
    ("http://schemas.openxmlformats.org/drawingml/2006/chart", "http://purl.oclc.org/ooxml/drawingml/chart"),
    ("http://schemas.openxmlformats.org/drawingml/2006/main", "http://purl.oclc.org/ooxml/drawingml/main"),
]


class StrictFiles(unittest.TestCase):
    def test_strict_copy_reads_like_its_transitional_original(self):
        with tempfile.TemporaryDirectory() as d:
            trans = os.path.join(d, "t.xlsx")
            run("sample", trans)
            strict = os.path.join(d, "s.xlsx")
            with zipfile.ZipFile(trans) as zin, zipfile.ZipFile(strict, "w", zipfile.ZIP_DEFLATED) as zout:
                for name in zin.namelist():
                    data = zin.read(name)
                    if name.endswith((".xml", ".rels")):
                        text = data.decode("utf-8")
                        for t, s in STRICT:
                            text = text.replace(t, s)
                        if name == "xl/workbook.xml":
                            text = text.replace("<workbook ", '<workbook conformance="strict" ', 1)
                        data = text.encode("utf-8")
                    zout.writestr(name, data)
            self.assertIn(b"purl.oclc.org", parts(strict)["xl/workbook.xml"])
            original = [json.loads(l) for l in run("dump", trans).splitlines()]
            self.assertGreater(len(original), 20)
            self.assertEqual([json.loads(l) for l in run("dump", strict).splitlines()], original)
            # Saved again, it is Transitional and opens in openpyxl.
            again = os.path.join(d, "again.xlsx")
            run("edit", strict, again)
            for name, data in parts(again).items():
                self.assertNotIn(b"purl.oclc.org", data, name)
            wb = openpyxl.load_workbook(again)
            self.assertEqual(wb.sheetnames, ["INPUT", "OUTPUT", "Z", "Added"])
            self.assertEqual(wb["INPUT"]["B2"].value, 42)
            self.assertEqual(wb["INPUT"]["A2"].number_format, "0.0")


def with_ghost_entry(src, dst):
    """A copy of an openpyxl book without strings whose second sheet entry names a
    shared-strings relationship to a part that is not there."""
    rel = ('<Relationship Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/'
           'sharedStrings" Target="sharedStrings.xml" Id="rId4"/>')
    ghost = ('<sheet xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" '
             'name="Ghost" sheetId="2" r:id="rId4"/>')
    with zipfile.ZipFile(src) as zin, zipfile.ZipFile(dst, "w", zipfile.ZIP_DEFLATED) as zout:
        for name in zin.namelist():
            data = zin.read(name).decode("utf-8")
            if name == "xl/_rels/workbook.xml.rels":
                assert 'Id="rId4"' not in data and "sharedStrings" not in data
                data = data.replace("</Relationships>", rel + "</Relationships>")
            elif name == "xl/workbook.xml":
                data = data.replace("</sheets>", ghost + "</sheets>")
            zout.writestr(name, data)


class DamagedBooksOfOtherPrograms(unittest.TestCase):
    def test_a_sheet_entry_on_the_strings_relationship_survives_saves(self):
        with tempfile.TemporaryDirectory() as d:
            plain, src, once, twice = (os.path.join(d, n) for n in ("p.xlsx", "g.xlsx", "1.xlsx", "2.xlsx"))
            wb = openpyxl.Workbook()
            ws = wb.active
            ws.title = "Data"
            ws["C3"] = 7
            ws["C3"].number_format = "0.000"
            wb.save(plain)
            with_ghost_entry(plain, src)
            run("retext", src, once, "edited")
            run("retext", once, twice, "again")
            for path, text in ((once, "edited"), (twice, "again")):
                with self.subTest(book=os.path.basename(path)):
                    rels = parts(path)["xl/_rels/workbook.xml.rels"].decode()
                    ids = re.findall(r'Id="([^"]+)"', rels)
                    self.assertEqual(len(ids), len(set(ids)), rels)
                    # The entry still names the book's one strings relationship, whose part is now there.
                    self.assertRegex(rels, r'Id="rId4" Type="[^"]*/sharedStrings" Target="sharedStrings.xml"')
                    self.assertEqual(rels.count("/sharedStrings\""), 1)
                    self.assertIn("xl/sharedStrings.xml", parts(path))
                    book = openpyxl.load_workbook(path)
                    # openpyxl lists the entry, now that its part is there, as an empty sheet.
                    self.assertEqual(book.sheetnames, ["Data", "Ghost"])
                    self.assertEqual(book["Ghost"].max_row, 1)
                    self.assertIsNone(book["Ghost"]["A1"].value)
                    self.assertEqual((book["Data"]["A1"].value, book["Data"]["C3"].value), (text, 7))
                    self.assertEqual(book["Data"]["C3"].number_format, "0.000")
                    cells = [json.loads(l) for l in run("dump", path).splitlines()]
                    self.assertIn(["Data", 1, 1, "text", text, "General"], cells)


class ValuesOtherReadersRefuse(unittest.TestCase):
    def test_infinities_open_as_num_errors_and_del_and_cr_round_trip(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "infinities_and_controls.xlsx")
            run("infinities-and-controls", path)
            wb = openpyxl.load_workbook(path)
            ws = wb.active
            self.assertEqual([ws.cell(r, 1).value for r in range(1, 5)], ["#NUM!", "#NUM!", "#NUM!", 2.5])
            self.assertEqual(ws["A1"].data_type, "e")
            self.assertEqual(ws["B1"].value, "del\x7f end")
            self.assertEqual(ws["B2"].value, "line1\r\nline2")
            self.assertEqual(ws["B3"].value, "cr\ronly")
            # And what openpyxl saves of it comes back the same through the engine.
            again = os.path.join(d, "again.xlsx")
            wb.save(again)
            cells = {(c[1], c[2]): c[4] for c in map(json.loads, run("dump", again).splitlines())}
            self.assertEqual(cells[(1, 2)], "del\x7f end")
            self.assertEqual(cells[(2, 2)], "line1\r\nline2")


class ChartsAndCommentsFollowTheirCells(unittest.TestCase):
    def test_row_insert_and_sheet_copy_keep_charts_and_comments_on_their_cells(self):
        from openpyxl.comments import Comment
        with tempfile.TemporaryDirectory() as d:
            src, out = os.path.join(d, "in.xlsx"), os.path.join(d, "out.xlsx")
            wb = openpyxl.Workbook()
            ws = wb.active
            ws.title = "Data"
            for i in range(1, 6):
                ws.cell(i, 1, i)
                ws.cell(i, 2, i * i)
            ws["B2"].comment = Comment("two squared", "tester")
            chart = LineChart()
            chart.add_data(Reference(ws, min_col=2, min_row=1, max_row=5))
            ws.add_chart(chart, "D3")
            wb.save(src)
            run("rework", src, out, "Data")
            wb = openpyxl.load_workbook(out)
            self.assertEqual(wb.sheetnames, ["Data", "Copy"])
            for name in ("Data", "Copy"):
                with self.subTest(sheet=name):
                    ws = wb[name]
                    self.assertEqual(ws["B3"].value, 4)
                    self.assertIsNone(ws["B2"].comment)
                    self.assertEqual(ws["B3"].comment.text, "two squared")
                    self.assertEqual(len(ws._charts), 1)
                    self.assertEqual(ws._charts[0].series[0].val.numRef.f, f"'{name}'!$B$2:$B$6")
                    self.assertEqual(ws._charts[0].anchor._from.row, 3)  # D3 moved to D4
            names = parts(out)
            self.assertEqual(len([n for n in names if n.startswith("xl/charts/chart")]), 2)
            self.assertEqual(len([n for n in names if re.match(r"xl/comments", n)]), 2)


if __name__ == "__main__":
    TOOL = sys.argv.pop(1)
    unittest.main(verbosity=1)

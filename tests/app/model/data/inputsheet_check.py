#!/usr/bin/python3
"""INPUT sheets written by the program checked cell by cell by openpyxl, and sheets
written by openpyxl to the same layout read (and rewritten) by the program."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

import openpyxl

TOOL = None
TARGETS = ["Cav1", "Cav2", "Cav3", "Cav4"]
BANDS = [100, 125, 160]


def tool(*args, check=True):
    r = subprocess.run([TOOL, *args], capture_output=True, text=True)
    if check and r.returncode != 0:
        raise AssertionError(f"{args}: {r.returncode} {r.stderr}")
    return r


def block_row(t, b):
    """Row of band b of the t-th block: blocks of len(BANDS) + 3 rows from row 18."""
    return 21 + t * (len(BANDS) + 3) + b


def layout(project_file, project_folder, options, cases, blocks, unit_columns=(),
           kept_types=True):
    """The cells of an INPUT sheet as the layout gives them, by (row, column); with
    kept_types as the program writes it, each case's type also in row 13."""
    cells = {(2, 2): "QELSO Input file", (4, 2): "1) Input Project Files", (5, 2): "Sowtware",
             (5, 3): "File Name", (5, 6): "Path Name", (7, 2): "TEMBRA", (7, 3): project_file,
             (7, 6): project_folder, (9, 2): "2) Options", (10, 2): "Error Allowance (DC) [dB]",
             (10, 3): "Error Allowance (IDC) [dB]", (10, 4): "Mass Law CLF Rate [%]",
             (10, 5): "ER Adjustment (AC)", (10, 6): "Tr CLF by direct Er only",
             (13, 2): "3) Input Energy", (15, 2): "Description", (16, 2): "File Name",
             (17, 2): "Item Type"}
    for i, v in enumerate(options):
        cells[(11, 2 + i)] = v
    for t, target in enumerate(blocks):
        r = 18 + t * (len(BANDS) + 3)
        cells[(r, 2)] = "Target Name"
        cells[(r + 2, 2)] = "Exp. SPL(dB)"
        for b, f in enumerate(BANDS):
            cells[(block_row(t, b), 2)] = f
    for k, (description, file, type_text, levels) in enumerate(cases):
        col = 3 + k
        cells[(14, col)] = f"Case {k + 1}"
        cells[(15, col)] = description
        cells[(16, col)] = file
        cells[(17, col)] = type_text
        if kept_types:
            cells[(13, col)] = type_text
        for t, target in enumerate(blocks):
            cells[(18 + t * (len(BANDS) + 3), col)] = target
            for b in range(len(BANDS)):
                if levels[target][b]:
                    cells[(block_row(t, b), col)] = levels[target][b]
    for j, (header, name, file, levels) in enumerate(unit_columns):
        col = 3 + len(cases) + j
        cells[(14, col)], cells[(15, col)], cells[(16, col)] = header, name, file
        for (t, b), v in levels.items():
            cells[(block_row(t, b), col)] = v
    # an empty text is no cell
    return {rc: v for rc, v in cells.items() if v != ""}


def non_empty(ws):
    return {(c.row, c.column): c.value for row in ws.iter_rows() for c in row if c.value is not None}


# The fixed sheet of `inputsheet_tool write`: Cav2 has no block.
WRITTEN = layout(
    "1e3", "/data/007/", [2.5, -1.5, 20, "FALSE", "TRUE"],
    [("007", "ip1.txt", "TEMBRA",
      {"Cav1": [80.5, None, 82], "Cav3": [70.25, 71, None], "Cav4": [None, 60.125, 61]}),
     ("'Road \"rough\"", "1e3", "Input energy file",
      {"Cav1": [55, 58, 61.5], "Cav3": [56, 59, 62.5], "Cav4": [57, 60, 63.5]})],
    ["Cav1", "Cav3", "Cav4"])


class WrittenSheetReadByOpenpyxl(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.path = os.path.join(cls.dir.name, "Book.xlsx")
        tool("write", cls.path)
        cls.ws = openpyxl.load_workbook(cls.path)["INPUT"]

    def test_every_cell_as_laid_out_and_no_other(self):
        self.assertEqual(non_empty(self.ws), WRITTEN)

    def test_switches_and_texts_are_text_and_numbers_are_numbers(self):
        for ref in ("E11", "F11", "C7", "F7", "C15", "D15", "D16", "C13", "C17", "C18"):
            self.assertEqual(self.ws[ref].data_type, "s", ref)
        for ref in ("B11", "C11", "D11", "B21", "C21", "D29"):
            self.assertEqual(self.ws[ref].data_type, "n", ref)

    def test_second_block_and_a_zero_level(self):
        self.assertEqual(self.ws["B24"].value, "Target Name")
        self.assertEqual(self.ws["C24"].value, "Cav3")
        self.assertIsNone(self.ws["C29"].value)  # 0.0 is an empty cell
        self.assertEqual(self.ws["D35"].value, 63.5)  # Cav4, 160 Hz, second case


def openpyxl_sheet(path, signature="QELSO Input file", unit=True,
                   switches=("TRUE", "FALSE")):
    """A workbook made by openpyxl: a first sheet, then INPUT with two cases over Cav1
    and Cav4 and, when unit, two 1 J columns as the build appends them. The second case's
    row 17 holds no type name: an element the Results step imported."""
    wb = openpyxl.Workbook()
    wb.active.title = "Notes"
    wb["Notes"]["B11"] = 99
    ws = wb.create_sheet("INPUT")
    cases = [("Idle", "a.txt", "MAWYX", {"Cav1": [40, 41.5, None], "Cav4": [43, None, 45]}),
             ("", "b.txt", "something else", {"Cav1": [50, 51, 52], "Cav4": [53, 54, 55.25]})]
    units = [("1J case 1", "P1", "IE1J[P1].txt", {(0, 0): 101.25, (1, 2): 99.5}),
             ("1J case 2", "P2-F", "IE1J[P2-F].txt", {(0, 1): 88.0})] if unit else []
    cells = layout("m.tem", "C:\\jobs\\", [0.5, "1.5", 12.5, *switches], cases,
                   ["Cav1", "Cav4"], units, kept_types=False)
    cells[(2, 2)] = signature
    for (r, c), v in cells.items():
        ws.cell(row=r, column=c, value=v)
    wb.save(path)
    return cells


READ_EXPECTED = {
    "project": "C:\\jobs\\m.tem", "dc": 0.5, "idc": 1.5, "rate": 12.5, "ac": 1, "tr": 0,
    "flags": [1, 0, 0, 1],
    "items": [
        {"file": "a.txt", "description": "Idle", "type": 1, "item": "",
         "values": [[40, 0, 0, 43], [41.5, 0, 0, 0], [0, 0, 0, 45]]},
        {"file": "b.txt", "description": "", "type": -2, "item": "something else",
         "values": [[50, 0, 0, 53], [51, 0, 0, 54], [52, 0, 0, 55.25]]},
    ]}


class OpenpyxlSheetReadByTheProgram(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.path = os.path.join(self.dir.name, "Book.xlsx")

    def tearDown(self):
        self.dir.cleanup()

    def read(self):
        return json.loads(tool("read", self.path).stdout)

    def test_read_gives_the_cases_but_not_the_unit_columns(self):
        openpyxl_sheet(self.path)
        self.assertEqual(self.read(), READ_EXPECTED)

    def test_read_write_read_is_stable_with_the_unit_columns(self):
        cells = openpyxl_sheet(self.path)
        first = json.loads(tool("roundtrip", self.path).stdout)
        self.assertEqual(first, READ_EXPECTED)
        ws = openpyxl.load_workbook(self.path)["INPUT"]
        got = non_empty(ws)
        # The rewrite gives the program's own texts: the switches as text, the types in
        # row 13 as well; row 17 keeps the imported element's name.
        cells[(13, 3)] = "MAWYX"
        cells[(13, 4)] = "Input energy file"
        cells[(11, 3)] = 1.5
        self.assertEqual(got, cells)
        self.assertEqual(ws["E14"].value, "1J case 1")
        self.assertEqual(ws["F16"].value, "IE1J[P2-F].txt")
        self.assertEqual(self.read(), first)
        # a second rewrite changes nothing more
        tool("roundtrip", self.path)
        self.assertEqual(non_empty(openpyxl.load_workbook(self.path)["INPUT"]), got)
        self.assertEqual(openpyxl.load_workbook(self.path)["Notes"]["B11"].value, 99)

    def test_switches_typed_in_a_spreadsheet_program_count_by_their_value(self):
        # openpyxl stores True and False as boolean cells; an empty E11 is on
        for switches, ac, tr in (((None, True), 1, 1), ((False, True), 0, 1),
                                 ((True, False), 1, 0), (("", "TRUE"), 1, 1)):
            with self.subTest(switches=switches):
                openpyxl_sheet(self.path, switches=switches)
                got = self.read()
                self.assertEqual((got["ac"], got["tr"]), (ac, tr))

    def test_sheet_without_the_signature_is_refused_without_a_crash(self):
        for signature in ("", "QELSO Output file", "qelso input file"):
            with self.subTest(signature=signature):
                openpyxl_sheet(self.path, signature=signature or None)
                r = tool("read", self.path, check=False)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn("Read gave 0", r.stderr)

    def test_workbook_without_the_sheet_is_refused(self):
        wb = openpyxl.Workbook()
        wb.active["B2"] = "QELSO Input file"
        wb.save(self.path)
        r = tool("read", self.path, check=False)
        self.assertEqual(r.returncode, 1, r.stderr)


if __name__ == "__main__":
    TOOL = sys.argv.pop(1)
    unittest.main()

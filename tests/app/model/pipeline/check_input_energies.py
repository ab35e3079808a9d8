"""Checks the input energies of a built project (the "/LF" sheets ie_ac and ie_st of its
workbook, read by openpyxl) against the campaign: for a case of the INPUT sheet the power
of each input subsystem as its input-power file of the campaign gives it, for the 1 J case
of a structure input subsystem 1 at that subsystem and 0 elsewhere, and 0 for every
acoustic input in a 1 J case.

usage: check_input_energies.py PROJECT_FOLDER   (the folder beside it holds the campaign)
"""
import json
import math
import os
import sys

import openpyxl

folder = sys.argv[1].rstrip("/")
campaign_dir = os.path.join(os.path.dirname(folder), "campaign")
with open(os.path.join(campaign_dir, "campaign.json"), encoding="utf-8") as f:
    campaign = json.load(f)
model = campaign["model"]
subsystems = model["subsystems"]
aip = [s["name"] for s in subsystems if s["kind"] == "acoustic" and s.get("input")]
sip = [s["name"] for s in subsystems if s["kind"] == "structure" and s.get("input")]
wave = {s["name"]: s.get("wave", "-" if s["kind"] == "acoustic" else "-F") for s in subsystems}
ip_files = set(campaign["databases"]["inputPowers"].values())


def input_powers(path):
    """Key -> values of the "[Input powers]" section: title and data lines in pairs."""
    with open(path, encoding="utf-8") as f:
        lines = [l.rstrip("\r\n") for l in f]
    lines = [l for l in lines if l]
    start = lines.index("[Input powers]") + 1
    section = lines[start:]
    assert len(section) % 2 == 0, path
    powers = {}
    for data in section[1::2]:
        tokens = data.split("\t")
        powers[tokens[0]] = [float(t) for t in tokens[1:]]
    return powers


def read_matrix(ws):
    """Blocks of the matrix sheet: [band][row label] -> values by column label."""
    blocks, rows = [], list(ws.iter_rows(min_row=3, values_only=True))
    i = 0
    while i < len(rows):
        head = rows[i]
        if head[0] is None:
            i += 1
            continue
        columns = [c for c in head[1:] if c is not None]
        block, i = {}, i + 1
        while i < len(rows) and rows[i][0] is not None:
            block[str(rows[i][0])] = [float(v) for v in rows[i][1:1 + len(columns)]]
            i += 1
        blocks.append((columns, block))
    return blocks


book = openpyxl.load_workbook(os.path.join(folder, "[QELSO]Book.xlsx"))
failures = 0
for sheet, names, key_suffix in (("ie_ac", aip, "-"), ("ie_st", sip, "-F")):
    blocks = read_matrix(book[sheet])
    first = blocks[0][0]
    cases = [os.path.basename(str(c)) for c in first]
    sheet_cases = [c for c in cases if not c.startswith("IE1J[")]
    unit_cases = [c for c in cases if c.startswith("IE1J[")]
    assert set(sheet_cases) == ip_files, (sheet_cases, ip_files)
    assert unit_cases == ["IE1J[%s].txt" % s for s in sip], unit_cases
    expected = {}
    for c, case in enumerate(cases):
        if case in ip_files:
            powers = input_powers(os.path.join(campaign_dir, case))
            for name in names:
                expected[(name, c)] = powers.get(name + key_suffix)
        else:
            own = case[len("IE1J["):-len("].txt")]
            for name in names:
                expected[(name, c)] = None if name != own or sheet == "ie_ac" else "unit"
    assert len(blocks) == len(campaign["measured"]["bands"]), (sheet, len(blocks))
    for b, (columns, block) in enumerate(blocks):
        assert sorted(block) == sorted(names), (sheet, b, sorted(block), names)
        for name in names:
            for c in range(len(cases)):
                want = expected[(name, c)]
                want = 0.0 if want is None else 1.0 if want == "unit" else want[b]
                got = block[name][c]
                if not math.isclose(got, want, rel_tol=1e-5, abs_tol=0.0):
                    print(f"{sheet} band {b} {name} case {cases[c]}: {got} != {want}")
                    failures += 1
    print(f"{sheet}: {len(blocks)} bands x {len(names)} inputs x {len(cases)} cases checked")
sys.exit(1 if failures else 0)

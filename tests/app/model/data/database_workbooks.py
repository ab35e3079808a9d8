"""Database workbooks laid out from a generated campaign by openpyxl, converted by the
program, and compared with the text databases the generator wrote for the same campaign.

usage: database_workbooks.py SEA_GENERATE CONVERT_TOOL WORK_DIR

Workbooks with the values as text must convert to the generator's files byte for byte;
workbooks with the values as numbers must give every value of the campaign to the 15
digits a spreadsheet shows.
"""
import json
import os
import shutil
import subprocess
import sys

import openpyxl

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def fmt17(v):
    return "%.17g" % v


def head(kind_tag, data_name, meas):
    return ["#@QELSO stand-in SEA generator " + kind_tag[1:],
            "# noise %g dB, seed %d" % (meas["noiseDb"], meas["seed"]), "#", kind_tag, data_name]


def sheet_head(ws, lines, bands):
    for r, text in enumerate(lines[:4], 1):
        ws.cell(row=r, column=1, value=text)
    ws.cell(row=5, column=1, value=lines[4])
    # Band labels as numbers, as a user types them.
    ws.cell(row=6, column=1, value=int(bands[0]))
    ws.cell(row=6, column=2, value=int(bands[-1]))


def put_block(ws, row, columns, names_per_column, as_text):
    """columns: (names, values); returns the header row of the next block."""
    for c, (names, values) in enumerate(columns, 2):
        for k, name in enumerate(names):
            ws.cell(row=row + k, column=c, value=name)
        for k, v in enumerate(values):
            ws.cell(row=row + names_per_column + k, column=c, value=fmt17(v) if as_text else v)
    height = names_per_column + len(columns[0][1])
    return row + height + 1


def write_workbooks(project, folder, as_text):
    model, meas = project["model"], project["measured"]
    subs = model["subsystems"]
    names = [s["name"] for s in subs]
    full = [s["name"] + s["wave"] for s in subs]
    bands = meas["bands"]
    nb, n = len(bands), len(names)

    # Energy ratios: one block per excited subsystem, one column per receiver; the header
    # rows hold the names with their wave suffixes, which the converter removes.
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "EXP_ER"
    sheet_head(ws, head("#Energy Ratio Data", "EXP_ER", meas), bands)
    row = 10
    for a in range(n):
        cols = [((full[a], full[c]), [meas["energyRatio"][b][a][c] for b in range(nb)])
                for c in range(n) if c != a and meas["energyRatioType"][a][c] != 0]
        if cols:
            row = put_block(ws, row, cols, 2, as_text)
    wb.save(os.path.join(folder, "EXP_ER.xlsx"))

    # Total DLFs in blocks of four columns.
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "BRIX_TDLF"
    sheet_head(ws, head("#Total DLFs Data", "BRIX_TDLF", meas), bands)
    row = 10
    for start in range(0, n, 4):
        cols = [((full[i],), [meas["tdlf"][b][i] for b in range(nb)])
                for i in range(start, min(n, start + 4))]
        row = put_block(ws, row, cols, 1, as_text)
    wb.save(os.path.join(folder, "BRIX_TDLF.xlsx"))


def read_lines(path):
    data = open(path, "rb").read()
    check(data.endswith(b"\r\n"), f"{path}: ends with CR LF")
    check(b"\n" not in data.replace(b"\r\n", b""), f"{path}: every line end is CR LF")
    return data.decode("utf-8").split("\r\n")[:-1]


def compare_values(converted, generated, names_per_item, label):
    """Same lines but the values, which must read as the generator's to 15 digits."""
    check(len(converted) == len(generated), f"{label}: {len(converted)} lines, not {len(generated)}")
    section = generated.index("[Energy Ratio]" if names_per_item == 2 else "[Total DLFs]")
    check(converted[:section + 1] == generated[:section + 1], f"{label}: head and names")
    worst, count = 0.0, 0
    for i in range(section + 1, min(len(converted), len(generated))):
        a, b = converted[i].split("\t"), generated[i].split("\t")
        if (i - section) % 2 == 1:
            check(a == b, f"{label}: title line {i + 1}")
            continue
        check(a[:names_per_item] == b[:names_per_item] and len(a) == len(b),
              f"{label}: data line {i + 1} names and count")
        for x, y in zip(a[names_per_item:], b[names_per_item:]):
            vx, vy = float(x), float(y)
            digits = x.lstrip("-").split("E")[0].replace(".", "").lstrip("0")
            check(len(digits) <= 15, f"{label}: {x} has at most 15 significant digits")
            worst = max(worst, abs(vx - vy) / abs(vy) if vy else abs(vx))
            count += 1
    check(count > 0, f"{label}: values compared")
    check(worst <= 1e-14, f"{label}: values within 15 digits (worst {worst:.3g})")


def check_hand_made(convert, work):
    """Workbooks as engineers make them: items measured over fewer bands convert item by
    item; a cell holding a TAB or a line break is refused by sheet and cell, no text."""
    folder = os.path.join(work, "hand")
    os.makedirs(folder)
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "TDLF"
    for r, text in enumerate(["#@by hand", "#", "#", "#Total DLFs Data", "DLF"], 1):
        ws.cell(row=r, column=1, value=text)
    ws["A6"], ws["B6"] = 100, 160
    items = {"A": [0.01, 0.02, 0.03], "Cav2": [0.5], "C": [1e-3, 2e-3]}
    for c, (name, values) in enumerate(items.items(), 2):
        ws.cell(row=10, column=c, value=name)
        for k, v in enumerate(values, 11):
            ws.cell(row=k, column=c, value=v)
    ws["B15"], ws["B16"] = "D", 0.25  # the next block, after the longest column
    path = os.path.join(folder, "ragged.xlsx")
    wb.save(path)
    out = os.path.join(folder, "ragged.txt")
    r = subprocess.run([convert, path, out], capture_output=True, text=True)
    check(r.returncode == 0, f"ragged: converted ({r.stderr.strip()})")
    if r.returncode == 0:
        lines = read_lines(out)
        section = lines.index("[Total DLFs]")
        data = {}
        for title, line in zip(lines[section + 1::2], lines[section + 2::2]):
            tokens = line.split("\t")
            data[tokens[0]] = [float(t) for t in tokens[1:]]
        items["D"] = [0.25]
        want = {n + ("-" if n.startswith("Cav") else "-F"): v for n, v in items.items()}
        check(data == want, f"ragged: every item with its own values ({data})")

    for where, value in (("C12", "0.1\t0.2"), ("B10", "Pa\nnel"), ("A5", "DLF\r\n2")):
        ws = openpyxl.load_workbook(path)["TDLF"]
        wb = ws.parent
        ws[where] = value
        bad = os.path.join(folder, "bad.xlsx")
        wb.save(bad)
        out = os.path.join(folder, "bad.txt")
        r = subprocess.run([convert, bad, out], capture_output=True, text=True)
        check(r.returncode == 1, f"{where}: refused ({r.returncode})")
        check('"TDLF"' in r.stderr and where in r.stderr, f"{where}: named ({r.stderr.strip()})")
        check(not os.path.exists(out), f"{where}: no text file")


def main():
    generate, convert, work = sys.argv[1:4]
    shutil.rmtree(work, ignore_errors=True)
    check_hand_made(convert, work)
    for fixture, extra in (("small", []), ("vehicle", ["--noise", "1", "--seed", "5"])):
        folder = os.path.join(work, fixture)
        os.makedirs(folder)
        proj_path = os.path.join(folder, "project.json")
        r = subprocess.run([generate, "--fixture", fixture, "--project", proj_path] + extra,
                           capture_output=True, text=True)
        check(r.returncode == 0, f"{fixture}: sea-generate ran ({r.stderr.strip()})")
        if r.returncode != 0:
            continue
        project = json.load(open(proj_path))
        dbs = project["databases"]
        for as_text in (True, False):
            sub = os.path.join(folder, "text" if as_text else "numbers")
            os.makedirs(sub)
            write_workbooks(project, sub, as_text)
            for book, generated, names in (("EXP_ER", dbs["energyRatio"], 2),
                                           ("BRIX_TDLF", dbs["tdlf"], 1)):
                label = f"{fixture}/{os.path.basename(sub)}/{book}"
                out = os.path.join(sub, book + ".txt")
                r = subprocess.run([convert, os.path.join(sub, book + ".xlsx"), out],
                                   capture_output=True, text=True)
                check(r.returncode == 0, f"{label}: converted ({r.stderr.strip()})")
                if r.returncode != 0:
                    continue
                gen_path = os.path.join(folder, generated)
                if as_text:
                    same = open(out, "rb").read() == open(gen_path, "rb").read()
                    check(same, f"{label}: same bytes as the generator's {generated}")
                    read_lines(out)
                else:
                    compare_values(read_lines(out), read_lines(gen_path), names, label)
    if failures:
        print(f"{len(failures)} failure(s)")
        return 1
    print("database workbooks: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())

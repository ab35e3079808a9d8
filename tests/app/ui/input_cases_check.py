"""End to end: a generated campaign, its measurement-analysis project, the export dialogs and
the input-sheet dialog (input_cases_tool), then the INPUT sheet read back cell by cell with
openpyxl against levels computed here from the generator's data alone.

    input_cases_check.py SEA_GENERATE WYX_GENERATE TOOL LANG_FILE WORK_FOLDER
"""
import json
import math
import os
import shutil
import subprocess
import sys

import openpyxl

sea_generate, wyx_generate, tool, lang, work = sys.argv[1:6]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
campaign = os.path.join(work, "Campaign.json")
project = os.path.join(work, "Run.twy")
workbook = os.path.join(work, "Result.xlsx")
subprocess.run([sea_generate, "--fixture", "small", "--project", campaign], check=True)
REF, EXP, LO, HI, STEP = 3000.0, 2.0, 1000.0, 6000.0, 50.0
subprocess.run([wyx_generate, "--campaign", campaign, "--project", project, "--rpm", "1000:6000:50",
                "--reference", "3000", "--exponent", "2"], check=True)
wb = openpyxl.Workbook()
wb.active.title = "Sheet1"
wb.save(workbook)

env = dict(os.environ, QT_QPA_PLATFORM="offscreen", WYX_TRACE=os.path.join(work, "wyx_trace.txt"),
           XDG_CONFIG_HOME=os.path.join(work, "config"))
run = subprocess.run([tool, lang, campaign, project, workbook, work], env=env, capture_output=True,
                     text=True, timeout=300)
sys.stderr.write(run.stderr)
assert run.returncode == 0, run.stdout
made = json.loads(run.stdout)

with open(campaign, encoding="utf-8") as f:
    data = json.load(f)
model, measured = data["model"], data["measured"]
bands = measured["bands"]
targets = model["targets"]
idle = next(c for c in measured["loadCases"] if c["name"] == "Idle")
excitation = {e["source"]: e for e in measured["excitations"]}


def level_at(t, b, rpm):
    base = idle["targetSpl"][t][b]
    return 0.0 if base == 0.0 else base + 10 * EXP * math.log10(rpm / REF)


def averaged(t, b, rpm, w):
    # The request widens the range by w on both sides; rows every STEP; the moving average
    # spans int(w / STEP) rows each side, over rows that hold data.
    sma = int(w / STEP)
    lo = max(LO - w, 0.0)
    rows = [lo + k * STEP for k in range(int((HI + w - lo) / STEP + 1e-9) + 1)]
    k = min(range(len(rows)), key=lambda i: abs(rows[i] - rpm))
    window = [rows[i] for i in range(max(k - sma, 0), min(k + sma, len(rows) - 1) + 1)]
    have = [r for r in window if LO <= r <= HI and level_at(t, b, r) != 0.0]
    if not have:
        return 0.0
    mean = sum(10 ** (level_at(t, b, r) / 10) for r in have) / len(have)
    return 10 * math.log10(mean)


cases = made["cases"]
assert [c["type"] for c in cases] == [0, 0, -1, -1], cases
assert [c["file"] for c in cases[:2]] == ["IE_3000.txt", "IE_1000.txt"], cases
# The walk: the second item names its source in brackets, which picks that source and names
# the next file after it.
assert cases[3]["file"] == "WheelHouse-R.txt", cases
sources = [os.path.splitext(c["file"])[0] for c in cases[2:]]
expected = [
    lambda t, b: level_at(t, b, 3000.0),
    lambda t, b: averaged(t, b, 1000.0, 100.0),
    lambda t, b: excitation[sources[0]]["targetSpl"][t][b],
    lambda t, b: excitation[sources[1]]["targetSpl"][t][b],
]

ws = openpyxl.load_workbook(workbook)["INPUT"]
cell = lambda r, c: ws.cell(row=r, column=c).value
assert cell(2, 2) == "QELSO Input file"
assert cell(7, 3) == "Campaign.json" and cell(7, 6) == work + "/", (cell(7, 3), cell(7, 6))
assert [cell(11, c) for c in range(2, 7)] == [-1, -1, 15, "TRUE", "FALSE"], [cell(11, c) for c in range(2, 7)]
type_names = {0: "TOWYX", -1: "TEMBRA"}
for k, c in enumerate(cases):
    col = 3 + k
    assert cell(14, col) == f"Case {k + 1}", cell(14, col)
    assert cell(15, col) == c["description"], (cell(15, col), c)
    assert cell(16, col) == c["file"]
    assert cell(17, col) == type_names[c["type"]]
assert cell(14, 3 + len(cases)) is None

checked = 0
row = 18
for t in targets:
    assert cell(row, 2) == "Target Name" and cell(row + 2, 2) == "Exp. SPL(dB)", (row, cell(row, 2))
    for k in range(len(cases)):
        assert cell(row, 3 + k) == t, (row, k, cell(row, 3 + k))
    for b, f in enumerate(bands):
        r = row + 3 + b
        assert float(cell(r, 2)) == f, (r, cell(r, 2), f)
        for k in range(len(cases)):
            want = expected[k](t, b)
            got = cell(r, 3 + k)
            if want == 0.0:
                assert got is None, (t, f, k, got)
            else:
                # The sheet holds "%g": six significant digits.
                assert abs(got - want) <= 5e-6 * abs(want) + 1e-9, (t, f, k, got, want)
            checked += 1
    row += 3 + len(bands)
assert cell(row, 2) is None

# The exported input-energy files: the load case's powers scaled to the speed.
for name, rpm in (("IE_3000.txt", 3000.0), ("IE_1000.txt", 1000.0)):
    lines = open(os.path.join(work, name), encoding="utf-8", newline="").read().split("\r\n")
    at = lines.index("[Input powers]")
    powers = {}
    for i in range(at + 1, len(lines) - 1, 2):
        fields = lines[i + 1].split("\t")
        powers[fields[0]] = [float(v) for v in fields[1:]]
    names = {s["name"] + s.get("wave", ""): s["name"] for s in model["subsystems"]}
    want_names = set()
    for plain, w in idle["inputPower"].items():
        full = next(k for k, v in names.items() if v == plain)
        want_names.add(full)
        for b, p in enumerate(w):
            assert abs(powers[full][b] - p * (rpm / REF) ** EXP) <= 1e-12 * p, (name, full, b)
    assert set(powers) == want_names, (set(powers), want_names)

# The averaged results were asked for over the widened range, with the moving average.
trace = [l.split("\t") for l in open(env["WYX_TRACE"], encoding="utf-8").read().splitlines()]
ranges = {tuple(l[3:6]) for l in trace if l[0] == "GetAveragedResultData2"}
assert ranges == {("1000", "6000", "50"), ("900", "6100", "50")}, ranges
assert {l[2] for l in trace if l[0] == "RpmSMA" and l[1] == "4"} == {"0", "2"}
print(f"{checked} level cells checked")

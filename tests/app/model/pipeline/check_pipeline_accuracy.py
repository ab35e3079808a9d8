"""Runs pipeline_driver twice on a campaign of sea-generate and checks that the two runs give
the same levels bit for bit, that every level is there and that the errors against the truth
model stay within bounds.

usage: check_pipeline_accuracy.py [--once] [--am] [--zero-input CASE:HZ] SEA_GENERATE
                                  PIPELINE_DRIVER FIXTURE MAX_MEAN_DB MAX_WORST_DB

--once runs the driver once (no determinism check); --am runs it in acoustic-model mode, where
the driver compares only the targets that the acoustic-only model can reach. --zero-input sets
the input energies of one case in one band to zero, which leaves its targets without a level
there: the run must then fail and name them (the bounds are not used).
"""
import argparse
import json
import math
import os
import re
import subprocess
import sys
import tempfile


def zero_input(project, case, hz):
    """Zeroes the input energies of one case in one band, in the campaign's input file."""
    with open(project) as f:
        campaign = json.load(f)
    bands = campaign["measured"]["bands"]
    if float(hz) not in bands:
        sys.exit("no band %s Hz in %s" % (hz, bands))
    column = 1 + bands.index(float(hz))  # after the subsystem's name
    path = os.path.join(os.path.dirname(project), campaign["databases"]["inputPowers"][case])
    with open(path) as f:
        lines = f.read().split("\n")
    rows = lines.index("[Input powers]")
    zeroed = 0
    for i in range(rows + 1, len(lines)):
        cells = lines[i].split("\t")
        if lines[i].startswith("[") or len(cells) != len(bands) + 1:
            continue
        cells[column] = "0"
        lines[i] = "\t".join(cells)
        zeroed += 1
    if not zeroed:
        sys.exit("no input energies in " + path)
    with open(path, "w") as f:
        f.write("\n".join(lines))


def expect_missing(driver, options, project, case, hz):
    """The run fails and names each target of the case at that band as missing; or the
    results step refuses those levels itself and the run fails there."""
    out = subprocess.run([driver] + options + [project], capture_output=True, text=True)
    if out.returncode != 1:
        sys.exit("pipeline_driver ended with %d, not 1, on levels that cannot be there:\n%s\n%s"
                 % (out.returncode, out.stdout, out.stderr))
    if "pipeline_driver: stage RunResults failed" in out.stderr:
        print("the results step refused the levels")
        return
    with open(project) as f:
        targets = json.load(f)["measured"]["targets"]
    for target in targets:
        named = re.search(r"missing level: %s in case %s is not finite at band\(s\)[ 0-9]* %s\b"
                          % (re.escape(target), re.escape(case), hz), out.stderr)
        if not named:
            sys.exit("%s of case %s at %s Hz is not named missing:\n%s" % (target, case, hz, out.stderr))
    print(out.stderr.strip().splitlines()[-1])


def run(driver, options, project):
    out = subprocess.run([driver] + options + [project], capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit("pipeline_driver failed (%d):\n%s\n%s" % (out.returncode, out.stdout, out.stderr))
    lines = out.stdout.splitlines()
    summary = lines[-1]
    if not summary.startswith("accuracy "):
        sys.exit("the last line is no summary: " + summary)
    return lines, dict(kv.split("=") for kv in summary.split()[1:])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--once", action="store_true")
    parser.add_argument("--am", action="store_true")
    parser.add_argument("--zero-input", metavar="CASE:HZ")
    for name in ("generate", "driver", "fixture", "max_mean", "max_worst"):
        parser.add_argument(name)
    a = parser.parse_args()
    options = ["--am"] if a.am else []
    with tempfile.TemporaryDirectory() as d:
        project = os.path.join(d, "campaign.json")
        subprocess.run([a.generate, "--fixture", a.fixture, "--project", project], check=True)
        if a.zero_input:
            case, hz = a.zero_input.split(":")
            zero_input(project, case, hz)
            return expect_missing(a.driver, options, project, case, hz)
        first, summary = run(a.driver, options, project)
        second = None if a.once else run(a.driver, options, project)[0]
    # Same inputs, same bits: every level line (not the timings) of both runs.
    levels = lambda lines: [l for l in lines if not re.match(r"(stage|accuracy) ", l)]
    if second is not None and levels(first) != levels(second):
        sys.exit("two runs on the same campaign gave different levels")
    rows = [l for l in levels(first) if l.count("\t") == 5 and not l.startswith("case\t")]
    expected = int(summary["targets"]) * int(summary["cases"]) * int(summary["bands"])
    if len(rows) != expected or expected == 0:
        sys.exit("%d level lines for %d targets x cases x bands" % (len(rows), expected))
    # The driver fails on a missing level; this holds it to that. The results step leaves a
    # level it cannot give empty (0).
    lost = [r for r in rows if not re.match(r"-?\d", r.split("\t")[3])
            or not math.isfinite(float(r.split("\t")[3])) or float(r.split("\t")[3]) == 0.0]
    if lost or summary.get("missing") != "0":
        sys.exit("%d of %d levels missing:\n%s" % (len(lost), len(rows), "\n".join(lost)))
    if int(summary["compared"]) == 0:
        sys.exit("no level was compared with the truth")
    mean, worst = float(summary["vs_truth_mean_db"]), float(summary["vs_truth_max_db"])
    print(first[-1])
    if mean > float(a.max_mean) or worst > float(a.max_worst):
        sys.exit("the levels are further from the truth than before: mean %.3f dB (at most %s), "
                 "worst %.3f dB (at most %s)" % (mean, a.max_mean, worst, a.max_worst))


main()

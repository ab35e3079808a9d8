"""Runs pipeline_driver twice on a campaign of sea-generate and checks that the two runs give
the same levels bit for bit, that every level is there and that the errors against the truth
model stay within bounds.

usage: check_pipeline_accuracy.py [--once] [--am] SEA_GENERATE PIPELINE_DRIVER FIXTURE
                                  MAX_MEAN_DB MAX_WORST_DB

--once runs the driver once (no determinism check); --am runs it in acoustic-model mode, where
the driver compares only the targets that the acoustic-only model can reach.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile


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
    for name in ("generate", "driver", "fixture", "max_mean", "max_worst"):
        parser.add_argument(name)
    a = parser.parse_args()
    options = ["--am"] if a.am else []
    with tempfile.TemporaryDirectory() as d:
        project = os.path.join(d, "campaign.json")
        subprocess.run([a.generate, "--fixture", a.fixture, "--project", project], check=True)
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
    # The driver fails on a missing level; this holds it to that.
    lost = [r for r in rows if not re.match(r"-?\d", r.split("\t")[3])]
    if lost or summary.get("missing") != "0":
        sys.exit("levels missing:\n" + "\n".join(lost))
    if int(summary["compared"]) == 0:
        sys.exit("no level was compared with the truth")
    mean, worst = float(summary["vs_truth_mean_db"]), float(summary["vs_truth_max_db"])
    print(first[-1])
    if mean > float(a.max_mean) or worst > float(a.max_worst):
        sys.exit("the levels are further from the truth than before: mean %.3f dB (at most %s), "
                 "worst %.3f dB (at most %s)" % (mean, a.max_mean, worst, a.max_worst))


main()

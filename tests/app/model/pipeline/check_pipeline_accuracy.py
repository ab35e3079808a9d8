"""Runs pipeline_driver twice on a campaign of sea-generate and checks that the two runs give
the same levels bit for bit, that no level is missing and that the errors against the truth
model stay within bounds.

usage: check_pipeline_accuracy.py SEA_GENERATE PIPELINE_DRIVER FIXTURE MAX_MEAN_DB MAX_WORST_DB
"""
import math
import os
import re
import subprocess
import sys
import tempfile


def run(driver, project):
    out = subprocess.run([driver, project], capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit("pipeline_driver failed (%d):\n%s\n%s" % (out.returncode, out.stdout, out.stderr))
    lines = out.stdout.splitlines()
    summary = lines[-1]
    if not summary.startswith("accuracy "):
        sys.exit("the last line is no summary: " + summary)
    return lines, dict(kv.split("=") for kv in summary.split()[1:])


def main():
    generate, driver, fixture, max_mean, max_worst = sys.argv[1:6]
    with tempfile.TemporaryDirectory() as d:
        project = os.path.join(d, "campaign.json")
        subprocess.run([generate, "--fixture", fixture, "--project", project], check=True)
        first, summary = run(driver, project)
        second, _ = run(driver, project)
    # Same inputs, same bits: every level line (not the timings) of both runs.
    levels = lambda lines: [l for l in lines if not re.match(r"(stage|accuracy) ", l)]
    if levels(first) != levels(second):
        sys.exit("two runs on the same campaign gave different levels")
    rows = [l for l in levels(first) if l.count("\t") == 5 and not l.startswith("case\t")]
    expected = int(summary["targets"]) * int(summary["cases"]) * int(summary["bands"])
    if len(rows) != expected or expected == 0:
        sys.exit("%d level lines for %d targets x cases x bands" % (len(rows), expected))
    # A level the model cannot give is left empty (0) or is not a number.
    missing = [l for l in rows if not math.isfinite(float(l.split("\t")[3]))
               or float(l.split("\t")[3]) == 0.0]
    if missing:
        sys.exit("%d of %d levels are missing, the first: %s" % (len(missing), len(rows), missing[0]))
    mean, worst = float(summary["vs_truth_mean_db"]), float(summary["vs_truth_max_db"])
    print(first[-1])
    if mean > float(max_mean) or worst > float(max_worst):
        sys.exit("the levels are further from the truth than before: mean %.3f dB (at most %s), "
                 "worst %.3f dB (at most %s)" % (mean, max_mean, worst, max_worst))


main()

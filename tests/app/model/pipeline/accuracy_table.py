"""The pipeline's accuracy against the truth model over fixtures, noise levels and seeds.

usage: accuracy_table.py SEA_GENERATE LABEL=PIPELINE_DRIVER [LABEL=PIPELINE_DRIVER ...]
         [--fixtures small,vehicle,large:200] [--noise 0,0.5,2] [--seeds 7,8,9] [--jobs N]

Generates each campaign once, runs every driver on it (each run on a private session bus of
its own, so the runs share no server), and prints one row per campaign with each driver's
mean and worst level difference from the truth side by side, then the mean of each column.
A run that fails or leaves a level missing shows as "failed" or "missing" in its cell.
"""
import argparse
import concurrent.futures
import os
import subprocess
import sys
import tempfile


def generate(generate_bin, fixture, noise, seed, folder):
    project = os.path.join(folder, "campaign.json")
    cmd = [generate_bin, "--fixture", fixture, "--project", project]
    if noise:
        cmd += ["--noise", str(noise), "--seed", str(seed)]
    subprocess.run(cmd, check=True, capture_output=True)
    return project


def drive(driver, project, folder):
    env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(folder, "config"))
    out = subprocess.run(["dbus-run-session", "--", driver, project], capture_output=True,
                         text=True, env=env)
    summary = [l for l in out.stdout.splitlines() if l.startswith("accuracy ")]
    if not summary:
        return {"status": "failed", "rc": out.returncode, "stderr": out.stderr[-2000:]}
    values = dict(kv.split("=") for kv in summary[-1].split()[1:])
    values["status"] = "ok" if out.returncode == 0 else "missing"
    values["rc"] = out.returncode
    return values


def run_campaign(args, fixture, noise, seed):
    with tempfile.TemporaryDirectory(prefix="qelso_accuracy_") as d:
        project = generate(args.generate, fixture, noise, seed, d)
        results = []
        for label, driver in args.drivers:
            run_dir = os.path.join(d, label)
            os.makedirs(run_dir)
            results.append(drive(driver, project, run_dir))
        return results


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("generate")
    parser.add_argument("drivers", nargs="+")
    parser.add_argument("--fixtures", default="small,vehicle,large:200")
    parser.add_argument("--noise", default="0,0.5,2")
    parser.add_argument("--seeds", default="7,8,9")
    parser.add_argument("--jobs", type=int, default=max(1, (os.cpu_count() or 2) // 2))
    args = parser.parse_args()
    args.drivers = [tuple(d.split("=", 1)) for d in args.drivers]
    campaigns = [(f, float(n), int(s)) for f in args.fixtures.split(",")
                 for n in args.noise.split(",") for s in args.seeds.split(",")]
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        futures = [pool.submit(run_campaign, args, *c) for c in campaigns]
        rows = [f.result() for f in futures]

    labels = [label for label, _ in args.drivers]
    head = "%-12s %5s %4s" % ("fixture", "noise", "seed")
    for label in labels:
        head += " | %-22s" % (label + " mean/worst dB")
    print(head)
    sums = [[0.0, 0.0, 0] for _ in labels]
    failed = 0
    for (fixture, noise, seed), results in zip(campaigns, rows):
        line = "%-12s %5g %4d" % (fixture, noise, seed)
        for i, r in enumerate(results):
            if r["status"] == "failed":
                line += " | %-22s" % ("failed (%d)" % r["rc"])
                failed += 1
                continue
            mean, worst = float(r["vs_truth_mean_db"]), float(r["vs_truth_max_db"])
            cell = "%7.3f %8.3f" % (mean, worst)
            if r["status"] != "ok":
                cell += " missing"
                failed += 1
            line += " | %-22s" % cell
            sums[i][0] += mean
            sums[i][1] = max(sums[i][1], worst)
            sums[i][2] += 1
        print(line)
    line = "%-23s" % "mean / worst"
    for s in sums:
        line += " | %-22s" % ("%7.3f %8.3f" % (s[0] / s[2], s[1]) if s[2] else "-")
    print(line)
    for (fixture, noise, seed), results in zip(campaigns, rows):
        for label, r in zip(labels, results):
            if r["status"] == "failed":
                print("%s %s noise %g seed %d failed:\n%s" % (label, fixture, noise, seed,
                                                          r["stderr"]), file=sys.stderr)
    return 1 if failed else 0


sys.exit(main())

"""Checks sea-generate against numpy on the same power-balance systems, and reads back the
project file and the text databases with a parser of its own.

usage: numpy_check.py SEA_GENERATE FIXTURE_DIR
"""
import json
import math
import os
import subprocess
import sys
import tempfile

import numpy as np

BANDS = [100, 125, 160, 200, 250, 315, 400, 500, 630, 800, 1000, 1250, 1600, 2000, 2500,
         3150, 4000, 5000, 6300, 8000, 10000]
RHO_C2 = float(np.float32(1.21)) * 343.0 ** 2
P0 = float(np.float32(2e-5))

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def rel(a, b):
    return abs(a - b) / max(abs(a), abs(b))


def six_subsystem_model():
    """Two cavities and four structures, reciprocal by construction, bands 200 .. 2000 Hz."""
    rng = np.random.default_rng(5)
    bands = BANDS[3:14]
    nb = len(bands)
    subs = [
        ("Room", "acoustic", True), ("Cab", "acoustic", False),
        ("Wall-L", "structure", False), ("Wall-R", "structure", False),
        ("Floor", "structure", False), ("Mount", "structure", True),
    ]
    dens = {}
    out = []
    for name, kind, inp in subs:
        s = {"name": name, "kind": kind, "input": inp, "source": True}
        if kind == "acoustic":
            v = float(rng.uniform(0.5, 4.0))
            s.update(wave="-", volume=v)
            n = [4 * math.pi * f * f * v / 343.0 ** 3 for f in bands]
        else:
            s.update(wave="-F", mass=float(rng.uniform(1, 10)))
            n = [float(rng.uniform(0.05, 0.5))] * nb
        s["modalDensity"] = n
        s["dlf"] = [float(rng.uniform(0.002, 0.05)) for _ in bands]
        dens[name] = n
        out.append(s)
    pairs = [("Room", "Wall-L"), ("Room", "Wall-R"), ("Room", "Floor"), ("Cab", "Wall-L"),
             ("Cab", "Wall-R"), ("Cab", "Floor"), ("Wall-L", "Floor"), ("Wall-R", "Floor"),
             ("Mount", "Floor"), ("Room", "Cab")]
    cons = []
    for a, b in pairs:
        ab = [float(rng.uniform(1e-5, 5e-3)) for _ in bands]
        ba = [dens[a][k] * ab[k] / dens[b][k] for k in range(nb)]
        cons.append({"a": a, "b": b, "clfAB": ab, "clfBA": ba})
    return {
        "format": "qelso-sea-model", "version": 1,
        "bands": {"first": bands[0], "last": bands[-1]},
        "subsystems": out, "connections": cons,
        "mainTarget": "Cab", "targets": ["Cab"],
        "loadCases": [{"name": "Run", "powers": {
            "Room": [1e-3 * (1 + k) for k in range(nb)],
            "Mount": [2e-4] * nb}}],
    }


def matrices(model):
    first = BANDS.index(model["bands"]["first"])
    last = BANDS.index(model["bands"]["last"])
    names = [s["name"] for s in model["subsystems"]]
    n = len(names)
    out = []
    for k, f in enumerate(BANDS[first:last + 1]):
        w = 2 * math.pi * f
        loss = np.array([s["dlf"][k] for s in model["subsystems"]])
        a = np.zeros((n, n))
        for c in model["connections"]:
            i, j = names.index(c["a"]), names.index(c["b"])
            loss[i] += c["clfAB"][k]
            loss[j] += c["clfBA"][k]
            a[j, i] -= w * c["clfAB"][k]
            a[i, j] -= w * c["clfBA"][k]
        a += np.diag(w * loss)
        out.append((w, loss, a))
    return out


def spl(e, v):
    return 10 * math.log10(e * RHO_C2 / v / P0 ** 2)


def read_lines(path):
    data = open(path, "rb").read()
    check(data.endswith(b"\r\n"), f"{path}: lines end with CR LF")
    check(b"\n" not in data.replace(b"\r\n", b""), f"{path}: no bare LF")
    return data.decode("utf-8").split("\r\n")[:-1]


def parse_database(path, section, names_per_item):
    """Header fields, name block and (title, names, values) items of an experimental text file."""
    lines = read_lines(path)
    check(lines[0].startswith("#@"), f"{path}: first line starts with #@")
    head = {"kind": lines[3], "name": lines[4], "domain": lines[5], "low": lines[6], "high": lines[7]}
    block = []
    for ln in lines[8:]:
        if ln == "":
            break
        block.append(ln)
    start = lines.index(section) + 1
    items = []
    for t in range(start, len(lines) - 1, 2):
        fields = lines[t + 1].split("\t")
        items.append((lines[t], fields[:names_per_item], [float(x) for x in fields[names_per_item:]]))
    return head, block, items


def check_project(label, model_path, project_dir, project):
    model = json.load(open(model_path))
    meas = project["measured"]
    names = [s["name"] for s in model["subsystems"]]
    subs = {s["name"]: s for s in model["subsystems"]}
    full = {s["name"]: s["name"] + s["wave"] for s in model["subsystems"]}
    n = len(names)
    targets = meas["targets"]
    worst = 0.0
    for k, (w, loss, a) in enumerate(matrices(model)):
        e = np.linalg.solve(a, np.eye(n))  # column s: unit power into s
        for x in meas["excitations"]:
            s = names.index(x["source"])
            worst = max(worst, rel(x["sourceEnergy"][k], e[s, s]))
            for r in range(n):
                worst = max(worst, rel(meas["energyRatio"][k][s][r], e[r, s] / e[s, s]))
            for t in targets:
                check(abs(x["targetSpl"][t][k] - spl(e[names.index(t), s], subs[t]["volume"])) < 1e-10,
                      f"{label}: level at {t} from {x['source']} band {k}")
        for i in range(n):
            check(rel(meas["tdlf"][k][i], loss[i]) < 1e-14, f"{label}: TDLF {names[i]} band {k}")
        for lc, mlc in zip(model["loadCases"], meas["loadCases"]):
            p = np.zeros(n)
            for name, v in lc["powers"].items():
                p[names.index(name)] = v[k]
            en = np.linalg.solve(a, p)
            for t in targets:
                check(abs(mlc["targetSpl"][t][k] - spl(en[names.index(t)], subs[t]["volume"])) < 1e-10,
                      f"{label}: level at {t} in {lc['name']} band {k}")
    check(worst < 1e-12, f"{label}: energies and ratios agree with numpy to 1e-12 (worst {worst:.3g})")

    # Energy-ratio database: receiver named first in the title, bare names.
    head, block, items = parse_database(os.path.join(project_dir, project["databases"]["energyRatio"]),
                                        "[Energy Ratio]", 2)
    check(head["kind"] == "#Energy Ratio Data", f"{label}: ER kind tag")
    check(head["domain"] == "THIRD_OCTAVE_FREQUENCY_DOMAIN", f"{label}: ER domain")
    check((head["low"], head["high"]) == (str(int(model["bands"]["first"])), str(int(model["bands"]["last"]))),
          f"{label}: ER band range")
    check(block == names, f"{label}: ER name block")
    seen = 0
    for title, (first, second), values in items:
        check(title == f"[Energy Ratio [{second}]/[{first}]]\t57", f"{label}: ER title {title}")
        i, j = names.index(first), names.index(second)
        check(meas["energyRatioType"][i][j] != 0, f"{label}: ER item of a missing pair")
        for k, v in enumerate(values):
            check(rel(v, meas["energyRatio"][k][i][j]) < 1e-14, f"{label}: ER value {first}/{second}")
        seen += 1
    present = sum(1 for i in range(n) for j in range(n) if i != j and meas["energyRatioType"][i][j] != 0)
    check(seen == present, f"{label}: one ER item per measured pair ({seen} vs {present})")

    head, block, items = parse_database(os.path.join(project_dir, project["databases"]["tdlf"]),
                                        "[Total DLFs]", 1)
    check(head["kind"] == "#Total DLFs Data", f"{label}: TDLF kind tag")
    check(block == [full[x] for x in names], f"{label}: TDLF name block with wave suffixes")
    check(len(items) == n, f"{label}: one TDLF item per subsystem")
    for title, (name,), values in items:
        check(title == f"[Total DLF [{name}]]\t42", f"{label}: TDLF title {title}")
        i = [full[x] for x in names].index(name)
        for k, v in enumerate(values):
            check(rel(v, meas["tdlf"][k][i]) < 1e-14, f"{label}: TDLF value {name}")

    # An input file holds, per driven subsystem, the energy it holds in the case (J); those
    # energies together give back the case's powers through the driven block of the energies
    # per unit power, P_I = G_II^-1 E_I.
    mats = matrices(model)
    for lc, mlc in zip(model["loadCases"], meas["loadCases"]):
        path = os.path.join(project_dir, project["databases"]["inputPowers"][lc["name"]])
        head, block, items = parse_database(path, "[Input powers]", 1)
        check(head["kind"] == "#Input Power Data", f"{label}: input power kind tag")
        keys = {name: values for title, (name,), values in items}
        for title, (name,), values in items:
            check(title == f"[{name}]\t5", f"{label}: input power title {title}")
        check(sorted(keys) == sorted(full[x] for x in lc["powers"]),
              f"{label}: one item per driven subsystem in {lc['name']}")
        driven = [names.index(x) for x in lc["powers"]]
        expect = {x: [] for x in lc["powers"]}
        for k, (w, loss, a) in enumerate(mats):
            p = np.zeros(n)
            for name, v in lc["powers"].items():
                p[names.index(name)] = v[k]
            en = np.linalg.solve(a, p)
            for x in lc["powers"]:
                expect[x].append(en[names.index(x)])
            g = np.linalg.solve(a, np.eye(n))[np.ix_(driven, driven)]
            got_e = np.array([keys.get(full[x], [0.0] * (k + 1))[k] for x in lc["powers"]])
            back = np.linalg.solve(g, got_e)
            check(all(rel(back[q], p[driven[q]]) < 1e-10 for q in range(len(driven))),
                  f"{label}: the energies of {lc['name']} give back its powers in band {k}")
        for name, e in expect.items():
            got = keys.get(full[name])
            check(got is not None and len(got) == len(e) and all(rel(a, b) < 1e-12 for a, b in zip(got, e)),
                  f"{label}: input energy of {full[name]} in {lc['name']}")
            rec = mlc.get("inputEnergy", {}).get(name)
            check(rec is not None and all(rel(a, b) < 1e-12 for a, b in zip(rec, e)),
                  f"{label}: project records the input energy of {name} in {lc['name']}")


def main():
    tool, fixtures = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as tmp:
        cases = [("six", os.path.join(tmp, "six.json")), ("small", os.path.join(fixtures, "small.json"))]
        json.dump(six_subsystem_model(), open(cases[0][1], "w"))
        for label, model_path in cases:
            out = os.path.join(tmp, label)
            os.mkdir(out)
            proj = os.path.join(out, "project.json")
            r = subprocess.run([tool, "--model", model_path, "--project", proj], capture_output=True, text=True)
            check(r.returncode == 0, f"{label}: sea-generate ran ({r.stderr.strip()})")
            if r.returncode == 0:
                project = json.load(open(proj))
                check(project["format"] == "tembra-project", f"{label}: project format")
                check_project(label, model_path, out, project)

        # Noise and missing pairs from the command line.
        out = os.path.join(tmp, "noisy")
        os.mkdir(out)
        proj = os.path.join(out, "project.json")
        r = subprocess.run([tool, "--model", cases[0][1], "--project", proj, "--noise", "2",
                            "--seed", "3", "--missing", "Room/Cab"], capture_output=True, text=True)
        check(r.returncode == 0, f"noisy: sea-generate ran ({r.stderr.strip()})")
        if r.returncode == 0:
            noisy = json.load(open(proj))["measured"]
            clean = json.load(open(os.path.join(tmp, "six", "project.json")))["measured"]
            names = noisy["subsystems"]
            room, cab = names.index("Room"), names.index("Cab")
            check(noisy["noiseDb"] == 2 and noisy["seed"] == 3, "noisy: options recorded")
            check(noisy["energyRatioType"][room][cab] == 0 and noisy["energyRatio"][0][room][cab] == 0,
                  "noisy: Room/Cab missing")
            check(noisy["energyRatioType"][cab][room] != 0, "noisy: Cab/Room kept")
            devs = [10 * math.log10(noisy["energyRatio"][k][i][j] / clean["energyRatio"][k][i][j])
                    for k in range(len(noisy["bands"])) for i in range(6) for j in range(6)
                    if i != j and noisy["energyRatioType"][i][j] != 0]
            sd = float(np.std(devs))
            check(1.6 < sd < 2.4, f"noisy: ER deviations of about 2 dB (sd {sd:.3f})")
            _, _, items = parse_database(os.path.join(out, "EXP_ER.txt"), "[Energy Ratio]", 2)
            check(["Room", "Cab"] not in [nm for _, nm, _ in items], "noisy: no Room/Cab item")
        r = subprocess.run([tool, "--model", cases[0][1], "--project", proj, "--missing", "Room"],
                           capture_output=True, text=True)
        check(r.returncode == 1 and "FIRST/SECOND" in r.stderr, "bad --missing is refused")

        # A subsystem name that would escape the project folder is refused by name.
        bad = six_subsystem_model()
        bad["subsystems"][2]["name"] = "../Wall-L"
        bad_path = os.path.join(tmp, "bad.json")
        json.dump(bad, open(bad_path, "w"))
        proj = os.path.join(tmp, "bad_project.json")
        r = subprocess.run([tool, "--model", bad_path, "--project", proj], capture_output=True, text=True)
        check(r.returncode == 1, "bad name: sea-generate fails")
        check('"../Wall-L"' in r.stderr, f"bad name: message names the subsystem ({r.stderr.strip()})")
        check(not os.path.exists(proj), "bad name: no project written")

        # Models whose power balance numpy finds singular, or that leave a subsystem without
        # energy, give no campaign.
        undamped = six_subsystem_model()
        for sub in undamped["subsystems"]:
            sub["dlf"] = [0.0] * len(sub["dlf"])
        isolated = six_subsystem_model()
        spare = dict(isolated["subsystems"][4], name="Spare")
        isolated["subsystems"].append(spare)
        for label, model, message in [("undamped", undamped, "the band 200 Hz cannot be solved"),
                                      ("isolated", isolated, '"Spare" receives no energy')]:
            n = len(model["subsystems"])
            ranks = [np.linalg.matrix_rank(a) for _, _, a in matrices(model)]
            if label == "undamped":
                # Every column sums to w times a DLF: zero, so the rows add up to nothing.
                check(all(r < n for r in ranks), f"{label}: numpy finds every band singular ({ranks})")
            else:
                e = np.linalg.solve(matrices(model)[0][2], np.eye(n))
                check(np.all(e[n - 1, :n - 1] == 0.0), f"{label}: numpy gives the spare no energy")
            path = os.path.join(tmp, label + ".json")
            json.dump(model, open(path, "w"))
            proj = os.path.join(tmp, label + "_project.json")
            r = subprocess.run([tool, "--model", path, "--project", proj], capture_output=True, text=True)
            check(r.returncode == 1 and message in r.stderr, f"{label}: refused ({r.stderr.strip()})")
            check(not os.path.exists(proj) and not os.path.exists(os.path.join(tmp, "EXP_ER.txt")),
                  f"{label}: nothing written")

        # A subsystem that is not excited still has the ratio 1 with itself.
        quiet = six_subsystem_model()
        quiet["subsystems"][4]["source"] = False
        path = os.path.join(tmp, "quiet.json")
        json.dump(quiet, open(path, "w"))
        out = os.path.join(tmp, "quiet")
        os.mkdir(out)
        proj = os.path.join(out, "project.json")
        r = subprocess.run([tool, "--model", path, "--project", proj], capture_output=True, text=True)
        check(r.returncode == 0, f"quiet: sea-generate ran ({r.stderr.strip()})")
        if r.returncode == 0:
            meas = json.load(open(proj))["measured"]
            check(len(meas["excitations"]) == 5, "quiet: five excitations")
            check(all(meas["energyRatio"][k][i][i] == 1.0 for k in range(len(meas["bands"])) for i in range(6)),
                  "quiet: the ER diagonal is 1 for every subsystem")

        # --seed takes an unsigned whole number and nothing else.
        proj = os.path.join(tmp, "seed", "project.json")
        os.mkdir(os.path.dirname(proj))
        for seed, ok in [("-1", False), ("2.7", False), ("1e3", False), ("", False), (" 5", False),
                         ("+5", False), ("18446744073709551616", False), ("0x10", False),
                         ("18446744073709551615", True), ("0", True)]:
            r = subprocess.run([tool, "--model", cases[0][1], "--project", proj, "--seed", seed],
                               capture_output=True, text=True)
            if ok:
                check(r.returncode == 0 and json.load(open(proj))["measured"]["seed"] == int(seed),
                      f"--seed {seed!r} is recorded as given ({r.stderr.strip()})")
            else:
                check(r.returncode == 1 and f"bad seed: {seed}" in r.stderr, f"--seed {seed!r} is refused ({r.stderr.strip()})")
        r = subprocess.run([tool, "--fixture", "large:12:-1", "--project", proj], capture_output=True, text=True)
        check(r.returncode == 1 and "bad seed: -1" in r.stderr, "a fixture seed of -1 is refused")

    for f in failures:
        print("FAIL:", f)
    print(f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

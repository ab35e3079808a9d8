#!/usr/bin/python3
"""Recomputes both bands of the hand-built transmission-and-radiation case from what the step
read (printed by trrad_cli) and compares with what it gave: case energies with numpy's solver,
the target searches with the toolkit's Python transcription, the three limits written out."""
import json
import math
import os
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "toolkit"))
import check_toolkit as tk  # noqa: E402  (the searches, mass law and limiters, transcribed)
from check_toolkit import GROW, check  # noqa: E402

def spl_to_energy(level, volume):
    return 10 ** (level * 0.10000000149011612) * 3.999999797903004e-10 * volume * 7.0246772597883594e-06


def nonzero(v):
    return v if v != 0.0 else -1e-20


def mirror(name):
    for a, b in (("-L-", "-R-"), ("-R-", "-L-")):
        if a in name:
            return name.replace(a, b)
    return None


def solve_band(j, b, prev):
    inp = j["in"][b]
    ss = j["SSList"]
    pos = {n: i for i, n in enumerate(ss)}
    aip, pan, tar = j["AIPList"], j["PanelList"], j["TargetList"]
    nA, nP, nT, nS = len(aip), len(pan), len(tar), len(j["SIPList"])
    nC = len(j["ie_ac"][b][0])
    er, tdlf, mx, conn, ert = j["er"][b], j["tdlf"][b], j["max_clf"][b], j["Conection"], j["er_type"]
    D_A, G_A, R_A, D_T = (np.array(inp[k]) for k in ("D_A", "G_A", "R_A", "D_T"))
    D_P, G_P, R_P, M_A, M_T = (np.array(inp[k]) for k in ("D_P", "G_P", "R_P", "M_A", "M_T"))
    G_0, G_S = np.array(inp["G_0"]), np.array(inp["G_S"]).reshape(nP, nS)
    K_A, K_P = D_A + G_A, D_P + G_P
    omega = 2 * (4 * math.atan(1.0)) * float(j["FreqList"][b].strip())
    vol = {n: v for n, v in zip(j["ACList"], j["VolumeList"])}

    def replace(x, which, c):
        for k in range(len(x)):
            if not (math.isfinite(x[k]) and x[k] >= 0.0):
                x[k] = prev[which][c][k] if b > 0 else 1e-15
        return x

    H = np.zeros((nA, nA))
    for jj in range(nA):
        L = K_A.copy()
        L[:, jj] += G_0[:, jj]
        u = np.zeros(nA)
        u[jj] = 1.0 / omega
        H[:, jj] = np.linalg.solve(L, u)
    B = np.hstack([-R_A, -R_P])
    EA, EP, ET = [], [], []
    for c in range(nC):
        e = [j["ie_ac"][b][k][c] for k in range(nA)]
        ins = [k for k in range(nA) if e[k] != 0.0]
        Q = np.zeros(nA)
        if ins:
            Q[ins] = np.linalg.solve(H[np.ix_(ins, ins)], [e[k] for k in ins])
        E = replace(list(H @ Q), "EA", c)
        s = np.array([j["ie_st"][b][k][c] for k in range(nS)])
        z = replace(list(np.linalg.solve(K_P, (-G_S) @ s)), "EP", c)
        w = replace(list(np.linalg.solve(D_T, B @ np.array(E + z))), "ET", c)
        te = []
        for t in range(nT):
            level = j["TargetSpl"][b][t][c]
            te.append(spl_to_energy(level, vol[tar[t]]) if level > 0.0 else 0.0)
        EA.append(E)
        EP.append(z)
        ET.append([te[t] if te[t] > 0.0 else w[t] for t in range(nT)])

    R_A, R_P, D_T = R_A.tolist(), R_P.tolist(), D_T.tolist()
    for t in range(nT):
        others = [s for s in range(nT) if s != t]
        names = aip + pan + [tar[s] for s in others]
        N = len(names)
        T = pos[tar[t]]
        src = [pos[n] for n in names]
        x0 = [-R_A[t][k] for k in range(nA)] + [-R_P[t][p] for p in range(nP)] + \
             [-D_T[t][s] for s in others]
        u1 = [mx[s][T] for s in src]
        u2 = [tdlf[s] for s in src]
        A = [EA[c] + EP[c] + [ET[c][s] for s in others] for c in range(nC)]
        y = [tdlf[T] * ET[c][t] for c in range(nC)]
        flags = [ert[s][T] for s in src]
        partner = [names.index(mirror(n)) if mirror(n) in names else -1 for n in names]
        W = [[0.0] * nP for _ in range(nA + nT - 1)]
        for row, s in enumerate(src[:nA] + src[nA + nP:]):
            if not x0[row if row < nA else row + nP] > 1e-15:
                continue  # a source at the "none" level limits nothing
            for p in range(nP):
                if conn[s][pos[pan[p]]]:
                    W[row][p] = er[s][pos[pan[p]]]

        def mass(v):
            tk.mass_law(v, W, j["rate"], nA, nP, nT - 1)

        ones, rows = [1] * N, [1] * nC
        _, _, x1, _ = tk.search(0.5, A, x0, y, u1, u2, rows, ones, partner, nC, N, mass)
        _, _, x2, _ = tk.search(GROW, A, x1, y, u1, u2, rows, flags, partner, nC, N, mass)
        for k in range(nA):
            R_A[t][k] = -x2[k]
        for p in range(nP):
            R_P[t][p] = -x2[nA + p]
        for i, s in enumerate(others):
            D_T[t][s] = -x2[nA + nP + i]

    stacked = M_A.tolist() + R_A
    D_A2, G_A2, TR = tk.limit_targets(D_A.tolist(), G_A.tolist(), stacked, nP + nT, nA, nA, 1,
                                      [[0.0] * nA for _ in range(nA)])
    M_A2 = [[nonzero(v) for v in r] for r in TR[:nP]]
    R_A2 = [[nonzero(v) for v in r] for r in TR[nP:]]
    X = D_T + M_T.tolist()
    lim, _ = tk.limit_sums(X, [[0.0] * nT for _ in X], [X[k][k] for k in range(nT)], nT + nP,
                           nT, 1, [[0.0] * nT for _ in X], [[0.0] * nT for _ in X])
    D_T2 = [[nonzero(v) for v in r] for r in lim[:nT]]
    M_T2 = [[nonzero(v) for v in r] for r in lim[nT:]]
    D_P2, G_P2, R_P2 = tk.limit_targets(D_P.tolist(), G_P.tolist(), R_P, nT, nP, nP, 0,
                                        G_P.tolist())
    return {"D_A": D_A2, "G_A": G_A2, "R_A": R_A2, "D_T": D_T2, "D_P": D_P2, "G_P": G_P2,
            "R_P": R_P2, "M_A": M_A2, "M_T": M_T2, "EA": EA, "EP": EP, "ET": ET}


def close(a, b):
    return abs(a - b) <= 1e-9 * max(abs(a), abs(b)) + 1e-30


def compare(variant):
    out = subprocess.run([sys.argv[1]] + variant, check=True, capture_output=True,
                         text=True).stdout
    j = json.loads(out)
    prev = None
    for b in range(len(j["FreqList"])):
        mine = solve_band(j, b, prev)
        theirs = j["out"][b]
        for key, m in mine.items():
            t = theirs[key]
            m = np.array(m, dtype=float).reshape(np.array(t, dtype=float).shape)
            for idx, v in np.ndenumerate(m):
                tv = np.array(t, dtype=float)[idx]
                check(close(v, tv), "band %d %s%s: step %.17g, transcription %.17g" %
                      (b, key, list(idx), tv, v))
                check(math.isfinite(tv), "band %d %s%s not finite" % (b, key, list(idx)))
        # The searches moved the CLFs into the targets: the case must test more than the start.
        moved = any(not close(a, c) for a, c in zip(sum(j["in"][b]["R_A"], []),
                                                     sum(theirs["R_A"], [])))
        check(moved, "band %d: no CLF into a target changed" % b)
        prev = {"EA": mine["EA"], "EP": mine["EP"], "ET": mine["ET"]}
        if variant:
            # The panel Cav-L feeds keeps a radiation into T1 of its own order.
            check(-theirs["R_P"][0][0] > 1e-2 * -j["in"][b]["R_P"][0][0],
                  "band %d: P1 -> T1 wiped to %.3g" % (b, -theirs["R_P"][0][0]))


def main():
    compare([])
    compare(["none-source"])
    return tk.report(40)


if __name__ == "__main__":
    sys.exit(main())

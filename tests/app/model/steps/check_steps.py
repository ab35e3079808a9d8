"""Recomputes the panel, radiation, transmission and radiation-dip steps from the same model
information and compares what steps_cli prints.

Usage: check_steps.py STEPS_CLI. A small model (one acoustic input, five panels with a mirror
pair, three targets) is made here with numpy: energy ratios from its power balance with 0.5 dB
of seeded noise, TDLFs, maximum CLFs as the build makes them. The steps are transcribed with
Python floats (IEEE doubles, the same operations in the same order, log10 and pow of the same
C library); the searches, clamps and the CLF-sum limiter come from the toolkit's transcription.
"""
import json
import math
import os
import random
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "toolkit"))
from check_toolkit import (GROW, SHARE, TOLERANCE, check, clamp, limit, limit_targets,  # noqa: E402
                           report, search)

TINY = 1e-20
ABSENT = -1e-20
RECEIVER_NO_ER, TARGET_NO_RHS = 7015, 7017
# ---- the model ---------------------------------------------------------------------------

SS = ["Bay", "Dash-F", "Door-L-F", "Door-R-F", "Roof-F", "Floor-F", "Cabin", "Trunk", "Boot"]
AIP = ["Bay"]
TARGETS = ["Cabin", "Trunk", "Boot"]
PANELS = ["Dash-F", "Door-L-F", "Door-R-F", "Roof-F", "Floor-F"]
LINKS = [("Bay", "Dash-F"), ("Dash-F", "Door-L-F"), ("Dash-F", "Door-R-F"), ("Door-L-F", "Roof-F"),
         ("Door-R-F", "Roof-F"), ("Dash-F", "Cabin"), ("Door-L-F", "Cabin"), ("Door-R-F", "Cabin"),
         ("Roof-F", "Cabin"), ("Roof-F", "Trunk"), ("Floor-F", "Trunk"), ("Cabin", "Trunk"),
         ("Cabin", "Boot"), ("Bay", "Cabin")]
BANDS = ["  100", "  125", "  160", "  200"]


def make_model(rng):
    n, nb = len(SS), len(BANDS)
    idx = {s: i for i, s in enumerate(SS)}
    conn = [[1 if i == j else 0 for j in range(n)] for i in range(n)]
    for a, b in LINKS:
        conn[idx[a]][idx[b]] = conn[idx[b]][idx[a]] = 1
    ertype = [[1 if i == j else (rng.choice((1, 1, 1, 0)) if conn[i][j] else -1)
               for j in range(n)] for i in range(n)]
    # The mirror doors see the same things.
    er, tdlf, maxclf = [], [], []
    for b in range(nb):
        clf = np.zeros((n, n))
        for a, c in LINKS:
            i, j = idx[a], idx[c]
            clf[i][j] = rng.uniform(1e-3, 8e-3)
            clf[j][i] = rng.uniform(1e-3, 8e-3)
        dlf = np.array([rng.uniform(5e-3, 2e-2) for _ in range(n)])
        L = -clf.T.copy()
        for i in range(n):
            L[i][i] = dlf[i] + clf[i].sum()
        E = np.linalg.solve(L, np.eye(n))  # column a: energies with a driven
        band_er = [[1.0] * n for _ in range(n)]
        for i in range(n):
            for j in range(n):
                if i != j:
                    v = E[j][i] / E[i][i] * 10 ** (rng.gauss(0.0, 0.5) / 10)
                    band_er[i][j] = max(float(v), 1e-10)
        er.append(band_er)
        tdlf.append([float(L[i][i]) for i in range(n)])
        maxclf.append([[band_er[i][j] * tdlf[b][j] if conn[i][j] and i != j else TINY
                        for j in range(n)] for i in range(n)])
    return {"ss": SS, "aip": AIP, "targets": TARGETS, "panels": PANELS, "bands": BANDS,
            "er": er, "tdlf": tdlf, "maxclf": maxclf, "conn": conn, "ertype": ertype}


def pos(name):
    return SS.index(name)


# ---- toolkit pieces not in the toolkit's transcription -----------------------------------

def lu_solve(A, b, n):
    """Crout's decomposition with implicit pivoting (the last of equal candidates) and the
    back substitution, as the program's solver does them for a regular system."""
    a = [list(r[:n]) for r in A[:n]]
    rhs = list(b[:n])
    scale = [1.0 / max(abs(v) for v in a[i]) for i in range(n)]
    indx = [0] * n
    for j in range(n):
        for i in range(j):
            s = a[i][j]
            for k in range(i):
                s -= a[i][k] * a[k][j]
            a[i][j] = s
        big, imax = 0.0, j
        for i in range(j, n):
            s = a[i][j]
            for k in range(j):
                s -= a[i][k] * a[k][j]
            a[i][j] = s
            if scale[i] * abs(s) >= big:
                big, imax = scale[i] * abs(s), i
        if j != imax:
            a[imax], a[j] = a[j], a[imax]
            scale[imax] = scale[j]
        indx[j] = imax
        if a[j][j] == 0.0:
            a[j][j] = TINY
        if j + 1 != n:
            dum = 1.0 / a[j][j]
            for i in range(j + 1, n):
                a[i][j] *= dum
    ii = 0
    for i in range(n):
        ip = indx[i]
        s = rhs[ip]
        rhs[ip] = rhs[i]
        if ii:
            for j in range(ii - 1, i):
                s -= a[i][j] * rhs[j]
        elif s != 0.0:
            ii = i + 1
        rhs[i] = s
    for i in reversed(range(n)):
        s = rhs[i]
        for j in range(i + 1, n):
            s -= a[i][j] * rhs[j]
        rhs[i] = s / a[i][i]
    return rhs


def decouple(A, b, flags, n):
    for k in range(n):
        if flags[k] == 0:
            for i in range(n):
                A[k][i] = TINY
                A[i][k] = TINY
            b[k] = TINY
            A[k][k] = 1.0


def fill_by_min(x, flags):
    m = 10000.0
    for v in x:
        if v > 1e-15 and v < m:
            m = v
    return [(v if v > 0.0 else m) if f == 1 else TINY for v, f in zip(x, flags)]


def mirror_index(names):
    def mirror(s):
        for a, b in (("-L-", "-R-"), ("-R-", "-L-")):
            if a in s:
                return s.replace(a, b)
        return None
    return [names.index(mirror(s)) if mirror(s) in names else -1 for s in names]


def unflat(v, rows, cols):
    return [v[i * cols:(i + 1) * cols] for i in range(rows)]


def limit_target(M, C, X, T, rows, cols, option):
    # The caller's B is 0: its diagonal is never written.
    return limit_targets(M, C, X, T, rows, cols, option, [[0.0] * cols for _ in range(rows)])


# ---- the steps, transcribed --------------------------------------------------------------

def panel_band(m, b):
    P, n = len(PANELS), len(PANELS) - 1
    er, mc = m["er"][b], m["maxclf"][b]
    eta = [[ABSENT] * P for _ in range(P)]
    partner_all = mirror_index(PANELS)
    messages, searched = [], {}
    for r, R in enumerate(PANELS):
        T = m["tdlf"][b][pos(R)]
        eta[r][r] = T
        src = [p for p in PANELS if p != R]
        A = [[er[pos(src[i])][pos(src[j])] for j in range(n)] for i in range(n)]
        rhs = [er[pos(src[i])][pos(R)] for i in range(n)]
        flags = [m["conn"][pos(s)][pos(R)] for s in src]
        decouple(A, rhs, flags, n)
        if not any(v > TINY for v in rhs):
            messages.append((RECEIVER_NO_ER, R))
            continue
        rhs = [T * v for v in rhs]
        x = lu_solve(A, rhs, n)
        u1 = [mc[pos(s)][pos(R)] for s in src]
        u2 = [10000.0] * n
        y = fill_by_min(clamp(x, u1, u2), flags)
        ert = [m["ertype"][pos(s)][pos(R)] for s in src]
        partner = mirror_index(src)
        check(partner == [-1 if partner_all[PANELS.index(s)] in (-1, r) else
                          src.index(PANELS[partner_all[PANELS.index(s)]]) for s in src],
              "partner index of the sources of %s" % R)
        y1 = search(0.5, A, y, rhs, u1, u2, flags, [1] * n, partner, n, n)[2]
        y2 = search(GROW, A, y1, rhs, u1, u2, flags, ert, partner, n, n)[2]
        searched[R] = (src, y2, u1)
        for k, s in enumerate(src):
            if y2[k] != 0.0:
                eta[r][PANELS.index(s)] = -y2[k]
    flat = limit(eta, [[0.0] * P for _ in range(P)], [eta[j][j] for j in range(P)], P, P, 1)
    etad = unflat(flat[:P * P], P, P)
    return etad, messages, searched


def rad_band(m, b, D, G):
    nP, nT = len(PANELS), len(TARGETS)
    er, mc = m["er"][b], m["maxclf"][b]
    partner = mirror_index(PANELS)
    R = [[ABSENT] * nP for _ in range(nT)]
    messages = []
    for t, Tn in enumerate(TARGETS):
        tT = m["tdlf"][b][pos(Tn)]
        A = [[1.0 if i == j else er[pos(PANELS[i])][pos(PANELS[j])] for j in range(nP)]
             for i in range(nP)]
        rhs = [er[pos(p)][pos(Tn)] * tT for p in PANELS]
        c = [m["conn"][pos(p)][pos(Tn)] for p in PANELS]
        decouple(A, rhs, c, nP)
        if not any(v > TINY for v in rhs):
            messages.append((TARGET_NO_RHS, Tn))
            continue
        x = lu_solve(A, rhs, nP)
        u1 = [mc[pos(p)][pos(Tn)] for p in PANELS]
        u2 = [m["tdlf"][b][pos(p)] for p in PANELS]
        x0 = fill_by_min(clamp(x, u1, u2), c)
        e = [m["ertype"][pos(p)][pos(Tn)] for p in PANELS]
        x1 = search(0.5, A, x0, rhs, u1, u2, c, [1] * nP, partner, nP, nP)[2]
        x2 = search(GROW, A, x1, rhs, u1, u2, c, e, partner, nP, nP)[2]
        for i in range(nP):
            if x2[i] != 0.0:
                R[t][i] = -x2[i]
    etad, etag, rad = limit_target(D, G, R, nT, nP, nP, 0)
    eta = [[etad[i][j] + etag[i][j] for j in range(nP)] for i in range(nP)]
    return etad, etag, rad, eta, messages


def tr_band(m, b, D, G, tr1a):
    N, T = len(AIP), len(TARGETS)
    read = tr1a[b]
    clf = lambda v: -v if v > 0.0 else ABSENT  # noqa: E731
    X = [[clf(read[t][j]) if read[t][j] != 0.0 else ABSENT for j in range(N)] for t in range(T)]
    Y = [[ABSENT] * T for _ in range(T)]
    for t in range(T):
        Y[t][t] = m["tdlf"][b][pos(TARGETS[t])]
        for k in range(T):
            if k != t and read[t][N + k] != 0.0:
                Y[t][k] = clf(read[t][N + k])
    etad, etag, tr_aip = limit_target(D, G, X, T, N, N, 1)
    flat = limit(Y, [[0.0] * T for _ in range(T)], [Y[j][j] for j in range(T)], T, T, 1)
    return etad, etag, tr_aip, unflat(flat[:T * T], T, T)


def fill_dips(x):
    B = len(x)
    lg = [math.log10(v) for v in x]
    a = [0.0] * B
    for i in range(1, B - 1):
        a[i] = (lg[i - 1] + lg[i] + lg[i + 1]) * (1.0 / 3.0)
    a[0], a[B - 1] = a[1], a[B - 2]
    return [10.0 ** a[i] if 10.0 ** a[i] > x[i] else x[i] for i in range(B)]


def dip(m, D1, G1, R1):
    nP, nT, nB = len(PANELS), len(TARGETS), len(BANDS)
    R = [[[0.0] * nP for _ in range(nT)] for _ in range(nB)]
    for t, Tn in enumerate(TARGETS):
        for p, P in enumerate(PANELS):
            f = fill_dips([-R1[b][t][p] for b in range(nB)])
            for b in range(nB):
                y = clamp([f[b]], [m["maxclf"][b][pos(P)][pos(Tn)]], [m["tdlf"][b][pos(P)]])[0]
                R[b][t][p] = -y
    out = [limit_target(D1[b], G1[b], R[b], nT, nP, nP, 0) for b in range(nB)]
    return [o[0] for o in out], [o[1] for o in out], [o[2] for o in out], R


# ---- comparison --------------------------------------------------------------------------

def run(cli, payload):
    p = subprocess.run([cli], input=json.dumps(payload), capture_output=True, text=True)
    if p.returncode != 0:
        raise SystemExit("steps_cli failed: " + p.stderr)
    return json.loads(p.stdout)


def same(got, want, what, rel=1e-12):
    g, w = np.array(got, dtype=float), np.array(want, dtype=float)
    if g.shape != w.shape:
        check(False, "%s: shape %s, transcription %s" % (what, g.shape, w.shape))
        return
    bad = np.abs(g - w) > rel * np.maximum(np.abs(g), np.abs(w))
    check(not bad.any(), "%s differs at %s: %s against %s" % (
        what, np.argwhere(bad)[:3].tolist(), g[bad][:3], w[bad][:3]))
    check(np.isfinite(g).all(), "%s holds a value that is not finite" % what)


def messages_of(out):
    return [(msg["id"], msg["args"][0]) for msg in out["messages"]]


def main():
    cli = sys.argv[1]
    rng = random.Random(7)
    m = make_model(rng)
    nb, P, T = len(BANDS), len(PANELS), len(TARGETS)

    # Panel CLFs: Floor-F has no panel neighbour (7015 in every band).
    for threads in (1, 4):
        out = run(cli, dict(m, step="panel", threads=threads))
        want = [panel_band(m, b) for b in range(nb)]
        same(out["etad2"], [w[0] for w in want], "etad2 (%d threads)" % threads)
        same(out["eta2"], [w[0] for w in want], "eta2 (%d threads)" % threads)
        same(out["etag2"], np.zeros((nb, P, P)), "etag2")
        check(messages_of(out) == sum([w[1] for w in want], []),
              "panel messages %s" % messages_of(out))
    check(messages_of(out) == [(RECEIVER_NO_ER, "Floor-F")] * nb, "7015 for Floor-F per band")
    fl = PANELS.index("Floor-F")
    for b in range(nb):
        row = out["eta2"][b][fl]
        check(row[fl] == m["tdlf"][b][pos("Floor-F")] and
              all(v == ABSENT for k, v in enumerate(row) if k != fl),
              "Floor-F's row in band %d: %s" % (b, row))
        # Mirror doors into Dash: the same share of their maximum CLFs after the search.
        src, y2, u1 = want[b][2]["Dash-F"]
        kl, kr = src.index("Door-L-F"), src.index("Door-R-F")
        check(abs(y2[kl] / u1[kl] - y2[kr] / u1[kr]) <= 1e-12 * y2[kl] / u1[kl],
              "mirror doors into Dash-F in band %d: %r %r" % (b, y2[kl] / u1[kl], y2[kr] / u1[kr]))
        for j in range(P):  # what leaves a panel after the limit
            s = -sum(out["eta2"][b][k][j] for k in range(P) if k != j)
            check(s <= SHARE * out["eta2"][b][j][j] * (1 + 1e-12), "panel %d sum %r" % (j, s))

    # Radiation CLFs from a starting panel matrix whose CLFs leave Dash-F nearly all budget;
    # Boot has no panel (7017 in every band).
    D = [[[-rng.uniform(1e-4, 3e-3) if i != j else m["tdlf"][b][pos(PANELS[i])]
           for j in range(P)] for i in range(P)] for b in range(nb)]
    for b in range(nb):
        for i in range(P):
            if i:
                D[b][i][0] = -0.3 * m["tdlf"][b][pos("Dash-F")]
    G = [[[-rng.uniform(0.0, 1e-4) if i != j else 0.0 for j in range(P)] for i in range(P)]
         for b in range(nb)]
    for threads in (1, 3):
        out = run(cli, dict(m, step="rad", D=D, G=G, threads=threads))
        want = [rad_band(m, b, D[b], G[b]) for b in range(nb)]
        for k, name in enumerate(("etad4", "etag4", "eta_rad4", "eta4")):
            same(out[name], [w[k] for w in want], "%s (%d threads)" % (name, threads))
        check(messages_of(out) == sum([w[4] for w in want], []), "radiation messages")
    check(messages_of(out) == [(TARGET_NO_RHS, "Boot")] * nb, "7017 for Boot per band")
    for b in range(nb):
        check(all(v == ABSENT for v in out["eta_rad4"][b][TARGETS.index("Boot")]),
              "Boot's radiation CLFs in band %d" % b)
        # What leaves a panel: its radiation CLFs take up to 0.99 of its TDLF, the panel CLFs
        # up to 0.99 of what they leave (so the whole stays below the TDLF).
        for j in range(P):
            d = D[b][j][j]
            rad = -sum(out["eta_rad4"][b][t][j] for t in range(T))
            pan = -sum(out["etad4"][b][k][j] for k in range(P) if k != j)
            check(rad <= SHARE * d * (1 + 1e-12) or rad < d, "panel %d radiates %r" % (j, rad))
            budget = d - rad if rad < d else TOLERANCE * d
            check(pan <= SHARE * budget * (1 + 1e-12), "panel %d leaves %r to panels" % (j, pan))
            check(pan + rad < d, "panel %d leaves its TDLF or more" % j)
        check(out["etad4"][b][0][1] != D[b][0][1] or out["etad4"][b][1][0] != D[b][1][0],
              "the limit did not bind on Dash-F in band %d" % b)

    # Transmission: AIP Bay into the targets beyond its TDLF in band 0 (scaled, 1 % left to
    # the exterior CLFs); a negative model CLF counts as none.
    N = len(AIP)
    Dx = [[[m["tdlf"][b][pos("Bay")]]] for b in range(nb)]
    Gx = [[[0.0]] for b in range(nb)]
    tr1a = [[[rng.uniform(1e-4, 2e-3) for _ in range(N + T)] for _ in range(T)]
            for _ in range(nb)]
    for b in range(nb):
        for t in range(T):
            tr1a[b][t][N + t] = 0.0
        tr1a[b][2][0] = 0.0  # Boot is not connected to Bay
    tr1a[0][0][0] = 2.0 * m["tdlf"][0][pos("Bay")]
    tr1a[1][1][N + 0] = -3e-4
    out = run(cli, dict(m, step="tr", D=Dx, G=Gx, tr1a=tr1a))
    want = [tr_band(m, b, Dx[b], Gx[b], tr1a) for b in range(nb)]
    for k, name in enumerate(("etad1", "etag1", "tr_aip1", "tr_tar1")):
        same(out[name], [w[k] for w in want], name)
    s0 = -sum(out["tr_aip1"][0][t][0] for t in range(T))
    check(abs(s0 - SHARE * m["tdlf"][0][pos("Bay")]) <= 1e-15, "Bay scaled to 0.99: %r" % s0)
    check(out["tr_tar1"][1][1][0] == ABSENT, "a negative model CLF stays out")

    # Radiation dips: a dip in band 1 of every series.
    R1 = [[[-rng.uniform(1e-4, 1e-3) * (0.1 if b == 1 else 1.0) for _ in range(P)]
           for _ in range(T)] for b in range(nb)]
    out = run(cli, dict(m, step="dip", D=D, G=G, R=R1))
    etad, etag, rad, filled = dip(m, D, G, R1)
    same(out["etad4a"], etad, "etad4a")
    same(out["etag4a"], etag, "etag4a")
    same(out["eta_rad4a"], rad, "eta_rad4a")
    raised = sum(1 for t in range(T) for p in range(P) if -filled[1][t][p] > -R1[1][t][p])
    check(raised > 0, "no dip was raised")

    return report()


if __name__ == "__main__":
    sys.exit(main())

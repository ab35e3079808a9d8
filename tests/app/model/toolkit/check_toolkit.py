"""Checks the toolkit against numpy and against a plain transcription of its rules.

Usage: check_toolkit.py TOOLKIT_CLI. The solver is compared with numpy.linalg.solve; the
coordinate searches and the CLF-sum limiter are recomputed here with Python floats (IEEE
doubles, the same operations in the same order, math.log10 from the same C library) and
must agree bit for bit.
"""
import math
import random
import subprocess
import sys

import numpy as np

TINY = 1e-20
SHARE = float(np.float32(0.99))        # 0.9900000095367432
TOLERANCE = float(np.float32(0.01))    # 0.009999999776482582
GROW = float(np.float32(1.2))          # 1.2000000476837158

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)


def report(most=None):
    """Prints the failures (the first most of them) and their count; the exit status."""
    for f in failures[:most]:
        print("FAIL:", f)
    print("%d failures" % len(failures))
    return 1 if failures else 0


def fmt(values):
    return " ".join(repr(float(v)) for v in values)


def run(cli, lines):
    out = subprocess.run([cli], input="\n".join(lines) + "\n", capture_output=True, text=True,
                         check=True).stdout.splitlines()
    assert len(out) == len(lines), (len(out), len(lines))
    return [[float(t) for t in line.split()] for line in out]


# ---- solver ------------------------------------------------------------------------------

def er_like(rng, n):
    """An energy-ratio matrix: 1 on the diagonal, positive couplings below it elsewhere."""
    a = np.array([[rng.uniform(1e-4, 0.3) for _ in range(n)] for _ in range(n)])
    np.fill_diagonal(a, 1.0)
    return a


def solve_cases(rng):
    cases = []  # (A, b, expected x, fixed unknowns)
    for n in (1, 2, 3, 5, 8, 20, 60, 200):
        a = er_like(rng, n)
        b = np.array([rng.uniform(1e-6, 1e-2) for _ in range(n)])
        cases.append((a, b, np.linalg.solve(a, b), set()))
    for n in (4, 12, 40):
        a = np.array([[rng.gauss(0.0, 1.0) for _ in range(n)] for _ in range(n)])
        a += np.eye(n) * n  # general signs, well conditioned
        b = np.array([rng.gauss(0.0, 1.0) for _ in range(n)])
        cases.append((a, b, np.linalg.solve(a, b), set()))
    # Faults: unknown k held at 1e-20, the others solve the system without row and column k.
    for n, k, kind in ((3, 1, "zero row"), (6, 0, "zero row"), (6, 5, "zero row"),
                       (5, 2, "nan"), (5, 4, "inf"), (7, 3, "nan row"), (6, 2, "nan column")):
        a = er_like(rng, n)
        b = np.array([rng.uniform(1e-6, 1e-2) for _ in range(n)])
        if kind == "zero row":
            a[k, :] = 0.0
        elif kind == "nan":
            a[(k + 1) % n, k] = math.nan
        elif kind == "inf":
            a[0, k] = math.inf
        elif kind == "nan row":
            a[k, :] = math.nan
        else:
            a[:, k] = math.nan
        keep = [i for i in range(n) if i != k]
        red = a[np.ix_(keep, keep)]
        expected_rest = np.linalg.solve(red, b[keep])
        x = np.zeros(n)
        x[keep] = expected_rest
        x[k] = TINY
        cases.append((a, b, x, {k}))
    return cases


def check_solver(cli, rng):
    cases = solve_cases(rng)
    lines = ["solve %d %s %s" % (len(b), fmt(a.flatten()), fmt(b)) for a, b, _, _ in cases]
    for (a, b, expected, fixed), out in zip(cases, run(cli, lines)):
        n = len(b)
        used, singular, x = int(out[0]), int(out[1]), np.array(out[2:])
        check(used == n, "solve n=%d reports %d" % (n, used))
        check(singular == (1 if fixed else 0), "solve n=%d singular flag %d" % (n, singular))
        check(np.all(np.isfinite(x)), "solve n=%d gives a value that is not finite" % n)
        for k in fixed:
            check(x[k] == TINY, "solve n=%d fixed unknown %d is %r" % (n, k, x[k]))
        rest = [i for i in range(n) if i not in fixed]
        err = np.max(np.abs(x[rest] - expected[rest]) / np.abs(expected[rest]))
        check(err < 1e-9, "solve n=%d differs from numpy by %g" % (n, err))


# ---- searches, transcribed ---------------------------------------------------------------

def clamp(x, u1, u2):
    y = list(x)
    for i in range(len(y)):
        if y[i] > u1[i]:
            y[i] = u1[i]
        t = u2[i] * SHARE
        if t < y[i]:
            y[i] = t
    return y


def partner_copy(y, x, z, k, partner):
    p = partner[k]
    if x[k] > 1e-15 and p != -1 and x[p] > 1e-15:
        y[p] = y[k] / z[k] * z[p]


def product(a, x, m, n):
    y = []
    for i in range(m):
        s = 0.0
        for j in range(n):
            s = x[j] * a[i][j] + s
        y.append(s)
    return y


def rms(pred, meas, flags):
    s, c = 0.0, 0
    for i in range(len(meas)):
        if flags[i] == 1:
            d = 0.0 if meas[i] == 0.0 else 10 * math.log10(pred[i] / meas[i])
            s += d * d
            c += 1
    return math.sqrt(s / c) if c else 0.0


def mass_law(v, w, rate, P, Q, R):
    mid = v[P:P + Q]

    def limit(x, t, y):
        dot = 0.0
        for k in range(Q):
            if y[k] > 0.0:
                dot += y[k] * x[k]
        if t - dot <= 0.0:
            for k in range(Q):
                if y[k] > 0.0:
                    x[k] = (1 - rate) * x[k] * t / dot

    for i in range(P):
        limit(mid, v[i], w[i])
    for i in range(R):
        limit(mid, v[P + Q + i], w[P + i])
    v[P:P + Q] = mid


def search(factor, a, x0, meas, u1, u2, rowf, unkf, partner, m, n, extra=None):
    L = list(x0)
    for k in range(n):
        partner_copy(L, x0, u1, k, partner)
    record = [None, rms(product(a, L, m, n), meas, rowf)]
    # What may come back: the start as a trial sees it, then any pass's best that is no
    # worse than the best so far. A start without a finite error loses to every trial.
    kept = clamp(L, u1, u2)
    if extra:
        extra(kept)
    kept_error = rms(product(a, kept, m, n), meas, rowf)
    rank = kept_error if math.isfinite(kept_error) else math.inf
    for p in range(2, 100):
        best, best_trial, found = 1e10, list(L), False
        for k in range(n):
            trial = list(L)
            if unkf[k] != 0:
                trial[k] = factor * L[k]
            trial = clamp(trial, u1, u2)
            if extra:
                extra(trial)
            partner_copy(trial, L, u1, k, partner)
            e = rms(product(a, trial, m, n), meas, rowf)
            if e <= best:
                best, best_trial, found = e, trial, True
        record.append(best)
        if found and best <= rank:
            kept, kept_error, rank = best_trial, best, best
        if p > 5 and abs(record[p] - record[p - 1]) < TOLERANCE:
            break
        L = best_trial
    return kept_error, len(record) - 1, kept, record[1:]


def search_cases(rng):
    cases = []
    for m, n in ((3, 3), (6, 6), (8, 5), (7, 9), (12, 12), (30, 30)):
        a = [[1.0 if i == j else rng.uniform(1e-3, 0.2) for j in range(n)] for i in range(m)]
        truth = [rng.uniform(1e-4, 1e-2) for _ in range(n)]
        meas = [v * rng.uniform(0.8, 1.25) for v in product(a, truth, m, n)]
        x0 = [rng.uniform(1e-4, 3e-2) for _ in range(n)]
        u1 = [rng.uniform(5e-3, 5e-2) for _ in range(n)]
        u2 = [1e8] * n
        rowf = [rng.choice((1, 1, 1, 0, -1)) for _ in range(m)]
        unkf = [rng.choice((1, 1, 0, -1)) for _ in range(n)]
        partner = [-1] * n
        for k in range(0, n - 1, 3):  # mirror pairs (k, k + 1)
            partner[k], partner[k + 1] = k + 1, k
        for factor in (0.5, GROW):
            cases.append((factor, a, x0, meas, u1, u2, rowf, unkf, partner, m, n))
    # An exact start within its limits: every pass walks away from it, the start stays.
    m = n = 6
    a = [[1.0 if i == j else rng.uniform(1e-3, 0.2) for j in range(n)] for i in range(m)]
    x0 = [rng.uniform(1e-4, 1e-2) for _ in range(n)]
    for factor in (0.5, GROW):
        cases.append((factor, a, x0, product(a, x0, m, n), [1.0] * n, [1e8] * n, [1] * m,
                      [1] * n, [-1] * n, m, n))
    return cases


def check_searches(cli, rng):
    cases = search_cases(rng)
    lines = []
    for factor, a, x0, meas, u1, u2, rowf, unkf, partner, m, n in cases:
        lines.append("search %r %d %d %s %s %s %s %s %s %s %s" % (
            factor, m, n, fmt(sum(a, [])), fmt(x0), fmt(meas), fmt(u1), fmt(u2),
            fmt(rowf), fmt(unkf), fmt(partner)))
    passes, earlier = [], 0
    for case, out in zip(cases, run(cli, lines)):
        n = case[-1]
        e, last, result, record = search(*case)
        passes.append(last)
        earlier += e < record[-1]
        check(out[0] == e, "search n=%d error %r, transcription %r" % (n, out[0], e))
        check(int(out[1]) == last, "search n=%d last pass %d, transcription %d" % (n, out[1], last))
        check(out[2:2 + n] == result, "search n=%d result differs from the transcription" % n)
        check(out[2 + n:] == record, "search n=%d pass record differs" % n)
    check(min(passes) >= 6 and max(passes) > 6, "searches ran %s passes" % passes)
    # The cases must reach the rule that keeps an earlier, better vector.
    check(earlier > 0, "no search returned a vector better than its last pass's")

    # The transmission variant: blocks P, Q, R with the mass-law limits in every trial.
    lines, tcases = [], []
    for P, Q, R in ((2, 3, 1), (3, 5, 2)):
        n, m = P + Q + R, P + Q + R + 2
        a = [[rng.uniform(1e-3, 0.5) for _ in range(n)] for _ in range(m)]
        meas = [rng.uniform(1e-4, 1e-2) for _ in range(m)]
        x0 = [rng.uniform(1e-4, 1e-2) for _ in range(n)]
        u1 = [rng.uniform(5e-3, 2e-2) for _ in range(n)]
        u2 = [1e8] * n
        rowf, unkf, partner = [1] * m, [1] * n, [-1] * n
        w = [[rng.choice((0.0, rng.uniform(0.5, 40.0))) for _ in range(Q)] for _ in range(P + R)]
        rate = 0.3
        tcases.append((a, x0, meas, u1, u2, rowf, unkf, partner, w, P, Q, R, rate, m))
        lines.append("trsearch %r %d %d %d %d %s %s %s %s %s %s %s %s %s %r" % (
            0.5, m, P, Q, R, fmt(sum(a, [])), fmt(x0), fmt(meas), fmt(u1), fmt(u2), fmt(rowf),
            fmt(unkf), fmt(partner), fmt(sum(w, [])), rate))
    for (a, x0, meas, u1, u2, rowf, unkf, partner, w, P, Q, R, rate, m), out in zip(
            tcases, run(cli, lines)):
        n = P + Q + R
        e, last, result, record = search(0.5, a, x0, meas, u1, u2, rowf, unkf, partner, m, n,
                                         extra=lambda t: mass_law(t, w, rate, P, Q, R))
        check(out[0] == e and int(out[1]) == last, "trsearch %d/%d/%d error or passes" % (P, Q, R))
        check(out[2:2 + n] == result, "trsearch %d/%d/%d result differs" % (P, Q, R))


# ---- CLF-sum limiter, transcribed --------------------------------------------------------

def limit_sums(M, C, T, rows, cols, option, A0, B0):
    """The limiter on copies of A0 and B0: the entries it does not write keep their values."""
    A = [list(r) for r in A0]
    B = [list(r) for r in B0]
    for j in range(cols):
        s = 0.0
        for k in range(rows):
            s += M[k][j]
        s = -s + M[j][j]
        for k in range(rows):
            if k == j:
                continue
            if T[j] <= s and s != 0.0:
                A[k][j] = T[j] * M[k][j] * SHARE / s
                B[k][j] = M[k][j] - A[k][j] + C[k][j]
            else:
                A[k][j], B[k][j] = M[k][j], C[k][j]
        A[j][j] = M[j][j]
    if option:
        B = [[0.0] * cols for _ in range(rows)]
    return A, B


def limit(M, C, T, rows, cols, option):
    fill = [[7777.0] * cols for _ in range(rows)]
    A, B = limit_sums(M, C, T, rows, cols, option, fill, fill)
    return sum(A, []) + sum(B, [])


def limit_targets(M, C, X, T, rows, cols, option, B0):
    """The target limiter: the T target rows of X scaled into their share of each column's
    TDLF, what is left the budget of the CLF-sum limiter on M (B0 as in limit_sums)."""
    TR = [[0.0] * cols for _ in range(T)]
    budget = []
    for j in range(cols):
        d = M[j][j]
        s = 0.0
        for t in range(T):
            s += X[t][j]
        s = -s
        if d <= s:
            for t in range(T):
                TR[t][j] = d * X[t][j] * SHARE / s
            budget.append(TOLERANCE * d)
        else:
            for t in range(T):
                TR[t][j] = X[t][j]
            budget.append(d - s)
    A, B = limit_sums(M, C, budget, rows, cols, option, [[0.0] * cols for _ in range(rows)], B0)
    return A, B, TR


def check_limiter(cli, rng):
    cases = []
    for rows, cols, option in ((4, 4, 0), (6, 6, 1), (7, 4, 0), (5, 5, 0)):
        M = [[-rng.uniform(1e-4, 0.02) for _ in range(cols)] for _ in range(rows)]
        for j in range(cols):
            M[j][j] = rng.uniform(0.005, 0.05)
        C = [[rng.uniform(0.0, 1e-3) for _ in range(cols)] for _ in range(rows)]
        T = [M[j][j] * rng.choice((0.5, 1.0, 2.0)) for j in range(cols)]
        cases.append((M, C, T, rows, cols, option))
    lines = ["limit %d %d %d %s %s %s" % (r, c, o, fmt(sum(M, [])), fmt(sum(C, [])), fmt(T))
             for M, C, T, r, c, o in cases]
    for case, out in zip(cases, run(cli, lines)):
        check(out == limit(*case), "limit %dx%d differs from the transcription" % case[3:5])


def main():
    cli = sys.argv[1]
    rng = random.Random(13)
    check_solver(cli, rng)
    check_searches(cli, rng)
    check_limiter(cli, rng)
    return report()


if __name__ == "__main__":
    sys.exit(main())

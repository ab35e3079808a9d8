"""Reads completed database text files on their own terms and fails on what a reader of the
format would reject: lines not ended by CR LF, a data line whose values are not finite
numbers or too few, a pair listed twice, a missing pair or subsystem without its item or
without its name in the name block.

usage: check_completed_databases.py ER_FILE TDLF_FILE --pairs A/B ... --tdlf NAME ..."""
import math
import sys


def read(path):
    data = open(path, "rb").read()
    assert data.endswith(b"\r\n"), f"{path}: no CR LF at the end"
    lines = data.decode("utf-8").split("\r\n")[:-1]
    assert not any("\n" in l or "\r" in l for l in lines), f"{path}: a bare line end"
    return lines


def items(lines, keyword, names):
    assert lines[5] == "THIRD_OCTAVE_FREQUENCY_DOMAIN", lines[5]
    bands = ["100", "125", "160", "200", "250", "315", "400", "500", "630", "800", "1000",
             "1250", "1600", "2000", "2500", "3150", "4000", "5000", "6300", "8000", "10000"]
    n = bands.index(lines[7]) - bands.index(lines[6]) + 1
    block = []
    for l in lines[8:]:
        if not l:
            break
        block.append(l)
    k = lines.index(keyword)
    found = {}
    body = lines[k + 1:]
    assert len(body) % 2 == 0, f"{keyword}: a title without its data line"
    for title, data in zip(body[0::2], body[1::2]):
        assert title.startswith("["), title
        tokens = data.split("\t")
        key = tuple(tokens[:names])
        values = tokens[names:]
        assert len(values) == n, f"{key}: {len(values)} values, not {n}"
        for v in values:
            x = float(v)
            assert math.isfinite(x) and x >= 0.0, f"{key}: value {v}"
        assert key not in found, f"{key} twice"
        found[key] = [float(v) for v in values]
    return block, found


def main(argv):
    er_path, tdlf_path = argv[1], argv[2]
    rest = argv[3:]
    pairs = [tuple(p.split("/")) for p in rest[rest.index("--pairs") + 1:rest.index("--tdlf")]]
    tdlf = rest[rest.index("--tdlf") + 1:]
    block, er = items(read(er_path), "[Energy Ratio]", 2)
    for a, b in pairs:
        assert (a, b) in er, f"pair {a}/{b} missing"
        assert a in block and b in block, f"names of {a}/{b} not in the name block"
    block, dlf = items(read(tdlf_path), "[Total DLFs]", 1)
    for name in tdlf:
        assert (name,) in dlf, f"total DLF {name} missing"
        assert name in block, f"{name} not in the name block"
    print(f"{len(er)} energy ratios, {len(dlf)} total DLFs")


if __name__ == "__main__":
    main(sys.argv)

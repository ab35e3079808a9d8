"""Reads a project file with its own parser of the archive forms and checks the contents
that write_project_fixture stored."""
import struct
import sys


STRING_LISTS = ["SSList", "STList", "SIPList", "ACList", "AIPList", "FreqList", "TargetList",
                "IPFileList", "PanelList"]
# The model information's archive: nine string lists, three arrays, the tables, then the
# five 3-D arrays with the target levels before the input energies.
MODEL_INFO_ORDER = STRING_LISTS + ["LRIndexList", "MassList", "VolumeList", "Conection",
                                   "er_type", "tdlf_data", "er_data", "max_clf", "TargetSpl",
                                   "ie_ac", "ie_st"]


class Reader:
    def __init__(self, data):
        self.d, self.p = data, 0
        self.classes = {}   # index -> class name
        self.next_index = 1

    def take(self, n):
        if self.p + n > len(self.d):
            raise ValueError("short file at %d" % self.p)
        b = self.d[self.p:self.p + n]
        self.p += n
        return b

    def u8(self): return self.take(1)[0]
    def u16(self): return struct.unpack("<H", self.take(2))[0]
    def u32(self): return struct.unpack("<I", self.take(4))[0]
    def i32(self): return struct.unpack("<i", self.take(4))[0]
    def f64(self): return struct.unpack("<d", self.take(8))[0]

    def string(self):
        n = self.u8()
        if n == 0xFF:
            n = self.u16()
            if n == 0xFFFF:
                n = self.u32()
        return self.take(n).decode("utf-8")

    def count(self):
        n = self.u16()
        return self.u32() if n == 0xFFFF else n

    def class_tag(self):
        tag = self.u16()
        if tag == 0xFFFF:
            schema, n = self.u16(), self.u16()
            name = self.take(n).decode("ascii")
            self.classes[self.next_index] = (name, schema)
            self.next_index += 1
        elif tag & 0x8000:
            name, schema = self.classes[tag & 0x7FFF]
        else:
            raise ValueError("object reference where a new object is expected")
        self.next_index += 1   # the object takes the next index
        return name, schema

    def array3d(self):
        return [[[self.f64() for _ in range(self.u32())] for _ in range(self.u32())]
                for _ in range(self.u32())]

    def table(self, item):
        return [[item() for _ in range(self.u32())] for _ in range(self.u32())]

    def element(self):
        name, type_id = self.string(), self.i32()
        children = [self.obj() for _ in range(self.count())]
        return {"name": name, "id": type_id, "children": children}

    def obj(self):
        cls, schema = self.class_tag()
        o = {"class": cls, "schema": schema}
        if cls in ("CZeStdIntData", "CZeStdUIntData", "CZeStdStringData"):
            o["id"] = self.i32()
            o["value"] = {"CZeStdIntData": self.i32, "CZeStdUIntData": self.u32,
                          "CZeStdStringData": self.string}[cls]()
            return o
        if cls == "CQELSOModelInfo":
            for n in MODEL_INFO_ORDER:
                if n in STRING_LISTS:
                    o[n] = [self.string() for _ in range(self.count())]
                elif n == "LRIndexList":
                    o[n] = [self.i32() for _ in range(self.count())]
                elif n in ("MassList", "VolumeList"):
                    o[n] = [self.f64() for _ in range(self.count())]
                elif n in ("Conection", "er_type"):
                    o[n] = self.table(self.i32)
                elif n == "tdlf_data":
                    o[n] = self.table(self.f64)
                else:
                    o[n] = self.array3d()
        elif cls == "CQELSORadClfs":
            modes = self.i32()
            assert modes == 2, modes
            o["modes"] = [[self.array3d() for _ in range(4)] for _ in range(modes)]
        elif cls != "CQELSOResults":
            raise ValueError("class not expected in this fixture: " + cls)
        o.update(self.element())
        return o


def read_project(path):
    """The project's header fields, its data items and its root element."""
    r = Reader(open(path, "rb").read())
    assert r.string() == "1.0.0 build(1)"
    cls, schema = r.class_tag()
    assert (cls, schema) == ("CQELSOProject", 1)
    header = [r.string(), r.i32(), r.string(), [r.string() for _ in range(r.count())]]
    items = [r.obj() for _ in range(r.count())]
    root = r.element()
    assert r.p == len(r.d), "bytes after the project"
    return header, items, root


CENTRES = [100, 125, 160, 200, 250, 315, 400, 500, 630, 800, 1000, 1250, 1600, 2000, 2500,
           3150, 4000, 5000, 6300, 8000, 10000]


def mirror(plain):
    if plain.endswith("-L"):
        return plain[:-2] + "-R"
    if plain.endswith("-R"):
        return plain[:-2] + "-L"
    return None


def expected_model_info(model, measured, folder):
    """The model information as the fixture writer lays out a campaign, from the JSON files."""
    subs = model["subsystems"]
    plain = [s["name"] for s in subs]
    full = [s["name"] + s["wave"] for s in subs]
    n = len(subs)
    acoustic = [s["kind"] == "acoustic" for s in subs]
    inputs = [bool(s.get("input", False)) for s in subs]
    connected = {(c["a"], c["b"]) for c in model["connections"]}
    connected |= {(b, a) for a, b in connected}
    aip = [i for i in range(n) if acoustic[i] and inputs[i]]
    sip = [i for i in range(n) if not acoustic[i] and inputs[i]]
    targets = [plain.index(t) for t in model["targets"]]
    first = CENTRES.index(int(model["bands"]["first"]))
    last = CENTRES.index(int(model["bands"]["last"]))
    cases = [lc["name"] for lc in measured["loadCases"]]
    e = {"SSList": full,
         "STList": [full[i] for i in range(n) if not acoustic[i]],
         "SIPList": [full[i] for i in sip],
         "ACList": [full[i] for i in range(n) if acoustic[i]],
         "AIPList": [full[i] for i in aip],
         "FreqList": ["%5.0f" % f for f in CENTRES[first:last + 1]],
         "TargetList": [full[t] for t in targets],
         "IPFileList": [folder + "IP_" + c + ".txt" for c in cases] +
                       [folder + "IE1J[" + full[i] + "].txt" for i in sip]}
    panels = []
    for t in targets:
        for i in range(n):
            if not acoustic[i] and (plain[i], plain[t]) in connected and full[i] not in panels:
                panels.append(full[i])
    e["PanelList"] = panels
    e["LRIndexList"] = [plain.index(mirror(p)) if mirror(p) in plain else -1 for p in plain]
    e["MassList"] = [s["mass"] for s in subs if s["kind"] != "acoustic"]
    e["VolumeList"] = [s["volume"] for s in subs if s["kind"] == "acoustic"]
    e["Conection"] = [[1 if a == b or (plain[a], plain[b]) in connected else 0 for b in range(n)]
                      for a in range(n)]
    code = {1: 1, -1: 0, 0: -1}
    e["er_type"] = [[1 if a == b else code[measured["energyRatioType"][a][b]] for b in range(n)]
                    for a in range(n)]
    e["tdlf_data"] = measured["tdlf"]
    e["er_data"] = measured["energyRatio"]
    nb = len(measured["bands"])
    mx = [[[1e-20] * n for _ in range(n)] for _ in range(nb)]
    for p in measured["maxClf"]:
        a, b = plain.index(p["a"]), plain.index(p["b"])
        for k in range(nb):
            mx[k][a][b], mx[k][b][a] = p["ab"][k], p["ba"][k]
    e["max_clf"] = mx
    ncase = len(e["IPFileList"])

    def plane(rows, value):
        return [[[value(k, r, c) for c in range(ncase)] for r in rows] for k in range(nb)]

    def power(k, i, c):
        if c < len(cases):
            return measured["loadCases"][c]["inputEnergy"].get(plain[i], [0.0] * nb)[k]
        return 1.0 if sip[c - len(cases)] == i else 0.0

    e["ie_ac"] = plane(aip, power)
    e["ie_st"] = plane(sip, power)
    e["TargetSpl"] = plane(targets, lambda k, t, c: measured["loadCases"][c]["targetSpl"]
                           [plain[t]][k] if c < len(cases) else 0.0)
    return e


def check_small(model_path, project_path, path):
    """A model information filled from a campaign on the small truth model."""
    import json
    import os
    model = json.load(open(model_path))
    measured = json.load(open(project_path))["measured"]
    assert measured["subsystems"] == [s["name"] for s in model["subsystems"]]
    _, _, root = read_project(path)
    assert [c["class"] for c in root["children"]] == ["CQELSOModelInfo"], root["children"]
    mi = root["children"][0]
    assert (mi["schema"], mi["name"], mi["id"], mi["children"]) == (1, "ModelInfo", 88, [])
    want = expected_model_info(model, measured, os.path.dirname(project_path) + "/")
    for name in MODEL_INFO_ORDER:
        assert mi[name] == want[name], (name, mi[name], want[name])
    assert len(mi["SSList"]) == 12 and len(mi["IPFileList"]) == 4
    print("model information read independently: ok")


def main(path):
    r = Reader(open(path, "rb").read())
    assert r.string() == "1.0.0 build(1)"
    start = r.p
    assert r.d[start:start + 6] == b"\xff\xff\x01\x00\x0d\x00", r.d[start:start + 6]
    cls, schema = r.class_tag()
    assert (cls, schema) == ("CQELSOProject", 1)
    assert r.string() == "D:\\models\\car.tem"
    assert r.i32() == 3
    assert r.string() == "Result.xlsx"
    reserved = [r.string() for _ in range(r.count())]
    assert [len(s) for s in reserved] == [0, 254, 255, 65534, 70000]
    for s in reserved:
        assert s == "".join(chr(ord("a") + i % 26) for i in range(len(s)))
    items = [r.obj() for _ in range(r.count())]
    assert [(i["class"], i["id"], i["value"]) for i in items] == [
        ("CZeStdUIntData", 356, 1040), ("CZeStdStringData", 367, "EXP_ER.txt"),
        ("CZeStdIntData", 371, -3)], items
    root = r.element()
    assert root["name"] == "QELSO Project" and root["id"] == 87
    assert r.p == len(r.d), "bytes after the project"
    kids = {c["class"]: c for c in root["children"]}
    assert [c["id"] for c in root["children"]] == [88, 95, 101]
    mi = kids["CQELSOModelInfo"]
    assert mi["name"] == "ModelInfo"
    lists = {"SSList": ["Cav1", "P1-L", "P1-R"], "STList": ["P1-L", "P1-R"],
             "SIPList": ["P1-R"], "ACList": ["Cav1"], "AIPList": ["Cav1", "Cav1"],
             "FreqList": ["  100", "  125"], "TargetList": ["Cav1-T"],
             "IPFileList": ["D:\\ip\\case1.txt", "/ip/1J[P1-R].txt"],
             "PanelList": ["P1-L", "P1-R", "P1-L2"]}
    for name, want in lists.items():
        assert mi[name] == want, (name, mi[name])
    assert mi["LRIndexList"] == [-1, 2, 1] and mi["MassList"] == [10.5, 11.5]
    assert mi["VolumeList"] == [3.25]
    assert mi["Conection"] == [[1, 0, 1], [0, 1], []]
    assert mi["er_type"] == [[1, -1, 0]]
    assert mi["tdlf_data"] == [[0.01, 0.02, 0.03], [0.04]]
    # the target levels come before the two input-energy arrays
    assert mi["max_clf"] == [[[1e-20]]]
    assert mi["TargetSpl"] == [[[80.5, 81.5]]]
    assert mi["ie_ac"] == [[[0.125], [0.25]]]
    assert mi["ie_st"] == [[[0.375, 0.5]]]
    er = mi["er_data"]
    assert len(er) == 3
    for b, plane in enumerate(er):
        assert len(plane) == b + 1
        for rr, row in enumerate(plane):
            assert row == [100.0 * b + 10.0 * rr + c + 0.5 for c in range(rr + 2)], row
    rad = kids["CQELSORadClfs"]
    assert rad["schema"] == 2 and rad["name"] == "RadClfs"
    assert rad["modes"][1][3] == [[[-0.125, -0.25]]]
    assert all(a == [] for a in rad["modes"][0])
    assert kids["CQELSOResults"]["name"] == "Results"
    print("project file read independently: ok")


if __name__ == "__main__":
    if sys.argv[1] == "--small":
        check_small(*sys.argv[2:5])
    else:
        main(sys.argv[1])

"""Reads a project file with its own parser of the archive forms and checks the contents
that write_project_fixture stored."""
import struct
import sys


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
            names = ["SSList", "STList", "SIPList", "ACList", "AIPList", "FreqList",
                     "TargetList", "IPFileList", "PanelList"]
            for n in names:
                o[n] = [self.string() for _ in range(self.count())]
            o["LRIndexList"] = [self.i32() for _ in range(self.count())]
            o["MassList"] = [self.f64() for _ in range(self.count())]
            o["VolumeList"] = [self.f64() for _ in range(self.count())]
            o["Conection"] = self.table(self.i32)
            o["er_type"] = self.table(self.i32)
            o["tdlf_data"] = self.table(self.f64)
            for n in ["er_data", "max_clf", "TargetSpl", "ie_ac", "ie_st"]:
                o[n] = self.array3d()
        elif cls == "CQELSORadClfs":
            modes = self.i32()
            assert modes == 2, modes
            o["modes"] = [[self.array3d() for _ in range(4)] for _ in range(modes)]
        elif cls != "CQELSOResults":
            raise ValueError("class not expected in this fixture: " + cls)
        o.update(self.element())
        return o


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
    main(sys.argv[1])

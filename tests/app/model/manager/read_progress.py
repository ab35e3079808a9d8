"""Prints the progress code (item 356) of a project file, read with the independent archive
reader of read_project.py: the version string, the project's header fields, its data list."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from read_project import Reader  # noqa: E402


def main(path):
    r = Reader(open(path, "rb").read())
    r.string()
    cls, schema = r.class_tag()
    assert (cls, schema) == ("CQELSOProject", 1), (cls, schema)
    r.string(), r.i32(), r.string(), [r.string() for _ in range(r.count())]
    items = [r.obj() for _ in range(r.count())]
    codes = [o["value"] for o in items if o["class"] == "CZeStdUIntData" and o["id"] == 356]
    assert len(codes) == 1, items
    print(codes[0])


if __name__ == "__main__":
    main(sys.argv[1])

#!/usr/bin/env python3
"""The layer checker (scripts/check_layers.py) run on small scratch trees.

Each case lays out a tree of its own in a temporary folder: a copy of the checker under scripts/ (it
finds the tree from its own place), a docs/ARCHITECTURE.md with a layer table whose layer 4 has three
sub-layers, and a few source folders; a case adds or replaces files and runs the checker there. The
symbol cases compile their files with the system's C++ compiler into the object folder the checker
reads. Run by the test command before the checker runs on the real tree.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check_layers.py")

LAYER_TABLE = """\
| layer | folders |
|---|---|
| 1 | `Files/Base/`, `Files/Util/` |
| 4 | `Files/Low/`, `Files/Mid/`, `Files/High/`, `Files/Top/`{extra_layer_4} |
| 4 | `Files/Base/Base_File.cpp`: reads files, so it sits with the subsystems |
| 5 | `Files/Low/Low_Run.cpp`: a file of a folder with sub-layers placed above their layer |
"""

SUBLAYER_TABLE = """\
| sub-layer | folders | what it holds |
|---|---|---|
| 4.1 low | `Files/Low/`, `Files/Base/Base_File.cpp` | the lowest |
| 4.2 high | `Files/Mid/`, `Files/High/` | two folders of one sub-layer |
| 4.3 top | `Files/Top/`{extra_sublayer} | the top |
{more_sublayers}"""

DOC = """\
# Architecture

## Layers

{layer_table}
### Sub-layers of layer 4

{sublayer_table}
## Hook tables

## Allowed upward includes

{allowed}
"""


def source(*includes, body=""):
    """A source file's text: its includes, one a line, then the body."""
    return "".join(f'#include "{header}"\n' for header in includes) + body


# A clean tree: every include points down or sideways in one direction only.
CLEAN = {
    "Files/Base/Base.h": "int base_value();\n",
    "Files/Base/Base.cpp": source("Files/Base/Base.h", body="int base_value() { return 1; }\n"),
    "Files/Base/Base_File.cpp": source("Files/Low/Low.h", body="int base_file() { return low_value(); }\n"),
    "Files/Util/Util.h": "int util_value();\n",
    "Files/Util/Util.cpp": source("Files/Base/Base.h", "Files/Util/Util.h",
                                  body="int util_value() { return base_value(); }\n"),
    "Files/Low/Low.h": "int low_value();\n",
    "Files/Low/Low.cpp": source("Files/Base/Base.h", "Files/Low/Low.h",
                                body="int low_value() { return base_value(); }\n"),
    "Files/Low/Low_Run.cpp": "int top_value();\nint low_run() { return top_value(); }\n",
    "Files/Mid/Mid.h": "int mid_value();\n",
    "Files/Mid/Mid.cpp": source("Files/Low/Low.h", "Files/Mid/Mid.h",
                                body="int mid_value() { return low_value(); }\n"),
    "Files/High/High.h": "int high_value();\n",
    "Files/High/High.cpp": source("Files/Mid/Mid.h", "Files/High/High.h",
                                  body="int high_value() { return mid_value(); }\n"),
    "Files/Top/Top.cpp": source("Files/High/High.h", body="int top_value() { return high_value(); }\n"),
}


COMPILED = {}  # (path, text) -> object: the symbol cases share most of their files


class ScratchTree:
    """A tree for one case: the clean files, then the case's own (None removes a file)."""

    def __init__(self, root, files=None, extra_layer_4="", extra_sublayer="", more_sublayers="",
                 allowed="None at present."):
        self.root = root
        os.makedirs(os.path.join(root, "scripts"))
        shutil.copy(CHECKER, os.path.join(root, "scripts", "check_layers.py"))
        merged = dict(CLEAN)
        merged.update(files or {})
        for path, text in merged.items():
            if text is None:
                continue
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w") as f:
                f.write(text)
        self.files = {p: t for p, t in merged.items() if t is not None}
        os.makedirs(os.path.join(root, "docs"))
        with open(os.path.join(root, "docs", "ARCHITECTURE.md"), "w") as f:
            f.write(DOC.format(layer_table=LAYER_TABLE.format(extra_layer_4=extra_layer_4),
                               sublayer_table=SUBLAYER_TABLE.format(extra_sublayer=extra_sublayer,
                                                                    more_sublayers=more_sublayers),
                               allowed=allowed))

    def check(self, *args):
        run = subprocess.run([sys.executable, os.path.join(self.root, "scripts", "check_layers.py"), *args],
                             capture_output=True, text=True, timeout=60)
        return run.returncode, run.stdout, run.stderr

    def compile_objects(self):
        """Compiles every .cpp into build/CMakeFiles/qxruntime.dir/<source>.o, as the build lays them out."""
        objects = os.path.join(self.root, "build", "CMakeFiles", "qxruntime.dir")
        for path, text in self.files.items():
            if not path.endswith(".cpp"):
                continue
            out = os.path.join(objects, path + ".o")
            os.makedirs(os.path.dirname(out), exist_ok=True)
            key = (path, text)  # no case's file includes another file that a case changes
            if key not in COMPILED:
                subprocess.run(["c++", "-c", "-I", self.root, os.path.join(self.root, path), "-o", out], check=True)
                with open(out, "rb") as f:
                    COMPILED[key] = f.read()
            else:
                with open(out, "wb") as f:
                    f.write(COMPILED[key])
        return os.path.join(self.root, "build")


def problems(err):
    """The problems the checker printed, without a pair's indented lines and the closing count."""
    lines = [line for line in err.splitlines() if not line.startswith("  ")]
    if lines and lines[-1].startswith("check_layers: "):
        lines.pop()
    return lines


class CheckLayersTest(unittest.TestCase):
    def tree(self, **kwargs):
        folder = tempfile.TemporaryDirectory(prefix="check_layers_test_")
        self.addCleanup(folder.cleanup)
        return ScratchTree(folder.name, **kwargs)

    def test_clean_tree_passes(self):
        status, out, err = self.tree().check()
        self.assertEqual((status, err), (0, ""))
        self.assertIn("(in layer 4: its own sub-layer or below), and no two folders of a layer depend on each other "
                      "both ways", out)

    def test_include_violations_are_named(self):
        cases = [
            ("upward across sub-layers",
             dict(files={"Files/Low/Low.cpp": source("Files/Low/Low.h", "Files/High/High.h")}),
             ['Files/Low/Low.cpp:2: includes Files/High/High.h (sub-layer 4.2 "high" above 4.1 "low")']),
            ("a file placed in a sub-layer of its own reaches above it",
             dict(files={"Files/Base/Base_File.cpp": source("Files/Top/Top.h"), "Files/Top/Top.h": ""}),
             ['Files/Base/Base_File.cpp:1: includes Files/Top/Top.h (sub-layer 4.3 "top" above 4.1 "low")']),
            ("two folders of one sub-layer both ways",
             dict(files={"Files/Mid/Mid.cpp": source("Files/High/High.h", "Files/Mid/Mid.h")}),
             ['Files/High and Files/Mid include each other both ways (both in 4.2 "high"; 1/1 includes):',
              "  Files/High/High.cpp:1: includes Files/Mid/Mid.h",
              "  Files/Mid/Mid.cpp:1: includes Files/High/High.h"]),
            ("two folders of a layer without sub-layers both ways",
             dict(files={"Files/Base/Base.cpp": source("Files/Base/Base.h", "Files/Util/Util.h",
                                                       body="int base_value() { return 1; }\n")}),
             ["Files/Base and Files/Util include each other both ways (both in layer 1; 1/1 includes):",
              "  Files/Base/Base.cpp:2: includes Files/Util/Util.h",
              "  Files/Util/Util.cpp:1: includes Files/Base/Base.h"]),
            ("a folder of the layer that no sub-layer holds",
             dict(files={"Files/Stray/Stray.cpp": "int stray;\n"}, extra_layer_4=", `Files/Stray/`"),
             ["Files/Stray/Stray.cpp: layer 4, but in none of its sub-layers"]),
            ("a sub-layer row that the layer table puts in another layer",
             dict(extra_sublayer=", `Files/Base/`"),
             ['sub-layer 4.3 "top": `Files/Base` is in layer 1 of the layer table, not 4']),
            ("a sub-layer row that holds no source",
             dict(files={"Files/Top/Top.cpp": None}),
             ['sub-layer 4.3 "top": `Files/Top` holds no source file']),
            ("an allowed include that is gone",
             dict(allowed="- `Files/Low/Low.cpp` -> `Files/High/High.h`: the low one reads the high one's state"),
             ["allowed upward include no longer exists: Files/Low/Low.cpp -> Files/High/High.h"]),
        ]
        for name, tree, messages in cases:
            with self.subTest(name):
                status, out, err = self.tree(**tree).check()
                self.assertEqual(status, 1, err)
                self.assertEqual(problems(err), [m for m in messages if not m.startswith("  ")])
                for message in messages:
                    self.assertIn(message + "\n", err)

    def test_allowed_include_excuses_order_and_pair(self):
        allowed = ("- `Files/Mid/Mid.cpp` -> `Files/Top/Top.h`: a reason\n"
                   "- `Files/High/High.cpp` -> `Files/Mid/Mid.h`: another reason")
        files = {"Files/Mid/Mid.cpp": source("Files/Top/Top.h", "Files/High/High.h"), "Files/Top/Top.h": ""}
        status, out, err = self.tree(files=files, allowed=allowed).check()
        self.assertEqual((status, err), (0, ""))

    def test_long_pair_lists_are_cut(self):
        files = {f"Files/Mid/Mid{i}.cpp": source("Files/High/High.h") for i in range(7)}
        status, out, err = self.tree(files=files).check()
        self.assertEqual(status, 1)
        self.assertIn("(both in 4.2 \"high\"; 1/7 includes):\n", err)
        self.assertIn("  Files/Mid/Mid4.cpp:1: includes Files/High/High.h\n"
                      "  ... and 2 more Files/Mid -> Files/High\n", err)

    def test_folder_includes_counts_and_pairs(self):
        tree = self.tree(files={"Files/Mid/Mid.cpp": source("Files/High/High.h", "Files/Low/Low.h")})
        status, out, err = tree.check("--folder-includes", "4")
        self.assertEqual(status, 0, err)
        self.assertEqual(out.splitlines(), [
            "    1  Files/Base/Base_File.cpp -> Files/Low",
            "    1  Files/High -> Files/Mid",
            "    1  Files/Mid -> Files/High",
            "    1  Files/Mid -> Files/Low",
            "    1  Files/Top -> Files/High",
            "1 pair(s) of layer-4 folders include each other both ways",
            "  Files/High <-> Files/Mid: 1/1",
        ])

    def test_unity_groups_keep_placed_files_by_sub_layer(self):
        status, out, err = self.tree().check("--unity-groups")
        self.assertEqual(status, 0, err)
        groups = dict(line.split() for line in out.splitlines())
        self.assertEqual(groups["Files/Base/Base.cpp"], "Files_Base_L1")
        self.assertEqual(groups["Files/Base/Base_File.cpp"], "Files_Base_L4_1")
        self.assertEqual(groups["Files/Low/Low.cpp"], "Files_Low_L4")

    def test_symbols(self):
        cases = [
            ("clean", {}, 0, ["check_layers: every include and every symbol points to its own layer or below"
                           " (in layer 4: its own sub-layer or below), and no two folders of a layer depend on each"
                           " other both ways"]),
            ("a symbol of a higher sub-layer, declared below",
             {"Files/Low/Low.cpp": "int top_value();\nint low_value() { return top_value(); }\n"}, 1,
             ['Files/Low/Low.cpp: uses top_value defined in Files/Top/Top.cpp '
              '(sub-layer 4.3 "top" above 4.1 "low")']),
            ("two folders of one sub-layer using each other's symbols",
             {"Files/Mid/Mid.cpp": "int high_value();\nint mid_value() { return high_value(); }\n"}, 1,
             ["Files/High and Files/Mid use each other's symbols both ways (both in 4.2 \"high\"; 1/1 symbols):",
              "  Files/High/High.cpp: uses mid_value defined in Files/Mid/Mid.cpp",
              "  Files/Mid/Mid.cpp: uses high_value defined in Files/High/High.cpp"]),
            ("a placed file and a folder using each other's symbols",
             {"Files/Low/Low.cpp": "int base_file();\nint low_value() { return base_file(); }\n"}, 1,
             ["Files/Base (its 4.1 files) and Files/Low use each other's symbols both ways "
              "(both in 4.1 \"low\"; 1/1 symbols):",
              "  Files/Base/Base_File.cpp: uses low_value defined in Files/Low/Low.cpp",
              "  Files/Low/Low.cpp: uses base_file defined in Files/Base/Base_File.cpp"]),
            ("two folders of a layer without sub-layers using each other's symbols",
             {"Files/Base/Base.cpp": "int util_value();\nint base_value() { return util_value(); }\n"}, 1,
             ["Files/Base and Files/Util use each other's symbols both ways (both in layer 1; 1/1 symbols):",
              "  Files/Base/Base.cpp: uses util_value defined in Files/Util/Util.cpp",
              "  Files/Util/Util.cpp: uses base_value defined in Files/Base/Base.cpp"]),
            ("a symbol of a higher sub-layer of a lower layer",
             {"more_sublayers": "| 1.1 base | `Files/Base/` | the lowest |\n| 1.2 util | `Files/Util/` | above it |\n",
              "Files/Low/Low.cpp": source("Files/Base/Base.h", "Files/Low/Low.h", "Files/Util/Util.h",
                                          body="int low_value() { return base_value() + util_value(); }\n")}, 0,
             ["check_layers: every include and every symbol points to its own layer or below (in layer 1: its own"
              " sub-layer or below) (in layer 4: its own sub-layer or below), and no two folders of a layer depend"
              " on each other both ways"]),
        ]
        for name, files, expected, messages in cases:
            with self.subTest(name):
                files = dict(files)
                tree = self.tree(files=files, more_sublayers=files.pop("more_sublayers", ""))
                status, out, err = tree.check("--objects", tree.compile_objects())
                self.assertEqual(status, expected, err)
                if expected:
                    self.assertEqual(problems(err), [m for m in messages if not m.startswith("  ")])
                for message in messages:
                    self.assertIn(message + "\n", out + err)


if __name__ == "__main__":
    unittest.main()

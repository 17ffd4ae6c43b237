#!/usr/bin/env python3
"""Fails when a source file includes a header from a higher layer.

The layer of every source folder, and the few includes allowed to point upward (each with its
reason), are read from docs/ARCHITECTURE.md, so the rule and its documentation cannot drift apart:

  ## Layers                          a table "| layer | folders |", folders in backticks, lowest first,
                                     and a layer's sub-layers in rows "| 4.1 name | folders | ... |"
  ## Allowed upward includes         a list "- `from/file` -> `to/header`: reason"

A folder that holds sources but is missing from the table is an error too. Tests, tools and
benchmarks may include anything and are not checked.

A layer split into sub-layers is held to them as to the layers: a file includes only its own
sub-layer and those below, every file of the layer must have a sub-layer, and no two of the layer's
table folders (or files) may include each other both ways, inside one sub-layer too: a pair that does
cannot be put in order.

With --objects BUILD_DIR the runtime's object files of that build are read too (nm), and every symbol
that a file uses and a file of a higher layer defines is listed: a declaration moved down while its
definition stayed up would otherwise pass the include check. Definitions in Linux/ are exempt: they
implement the platform interfaces that Platform/ declares. The sub-layers are held to the same at the
symbol level: no symbol of a higher sub-layer used, no two folders using each other's symbols.
"""
import argparse
import os
import re
import subprocess
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
SOURCE_ROOTS = ["Platform", "SkeletonRuntime", "Files", "Linux", "compiled_game", "multiplayer", "uilayer", "QxAL"]
SOURCE_EXT = (".c", ".cc", ".cpp", ".h", ".hpp", ".inl")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def section(lines, title):
    out, inside = [], False
    for line in lines:
        if line.startswith("## "):
            inside = line.strip() == "## " + title
            continue
        if inside:
            out.append(line)
    return out


def read_rules(doc_path):
    with open(doc_path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    layers = {}
    for line in section(lines, "Layers"):
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) < 2 or not cells[0].isdigit():
            continue
        for folder in re.findall(r"`([^`]+)`", cells[1]):
            layers[folder.rstrip("/")] = int(cells[0])
    allowed = set()
    for line in section(lines, "Allowed upward includes"):
        m = re.match(r"\s*-\s*`([^`]+)`\s*->\s*`([^`]+)`\s*:\s*\S", line)
        if m:
            allowed.add((m.group(1), m.group(2)))
    return layers, allowed


SUBLAYER_ROW = re.compile(r"^(\d+)\.(\d+)\b\s*(.*)$")


def read_sublayers(doc_path):
    """The sub-layer rows of the layer table: {folder: (layer, sub-layer, name)}."""
    with open(doc_path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    sublayers = {}
    for line in section(lines, "Layers"):
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        m = SUBLAYER_ROW.match(cells[0]) if len(cells) >= 2 else None
        if not m:
            continue
        for folder in re.findall(r"`([^`]+)`", cells[1]):
            sublayers[folder.rstrip("/")] = (int(m.group(1)), int(m.group(2)), m.group(3).strip())
    return sublayers


def sublayer_of(path, sublayers):
    """(layer, sub-layer, name) of the longest sub-layer folder that holds path, or None."""
    folder = folder_of(path, sublayers)
    return None if folder is None else sublayers[folder]


def sublayer_name(sub):
    return f'{sub[0]}.{sub[1]} "{sub[2]}"' if sub[2] else f"{sub[0]}.{sub[1]}"


def layer_of(path, layers):
    """The layer of the longest table folder that holds path, or None."""
    best, best_len = None, -1
    for folder, layer in layers.items():
        if (path == folder or path.startswith(folder + "/")) and len(folder) > best_len:
            best, best_len = layer, len(folder)
    return best


def sources():
    for top in SOURCE_ROOTS:
        for dirpath, dirnames, filenames in os.walk(os.path.join(ROOT, top)):
            dirnames.sort()
            for name in sorted(filenames):
                if name.endswith(SOURCE_EXT):
                    yield os.path.relpath(os.path.join(dirpath, name), ROOT)


PLATFORM_IMPLEMENTATION = "Linux"
DEFINED = set("TDBRV")


def nm(paths, *flags):
    """nm's lines for many objects, each as (path, line): one nm process per few hundred objects, as
    starting nm (which loads its plugins) costs far more than reading one object."""
    lines = []
    for i in range(0, len(paths), 256):
        out = subprocess.run(["nm", "-C", "-A", *flags, *paths[i:i + 256]], capture_output=True, text=True,
                             check=True).stdout
        for line in out.splitlines():
            path, _, rest = line.partition(":")
            lines.append((path, rest))
    return lines


UNIT_INCLUDE = re.compile(r'^#include "([^"]+)"')


def unit_sources(unit_path, layers, sublayers=None):
    """The runtime sources a unity unit compiles, relative to the root (empty when its source is gone).
    A unit of files of more than one layer, or of more than one table folder of a layer that has
    sub-layers, stops the check: its symbols could not be told apart by layer or folder."""
    try:
        with open(unit_path) as f:
            files = [os.path.relpath(m.group(1), ROOT) for m in map(UNIT_INCLUDE.match, f) if m]
    except OSError:
        return []
    files = [f for f in files if os.path.isfile(os.path.join(ROOT, f))]
    if len({layer_of(f, layers) for f in files}) > 1:
        raise SystemExit(f"check_layers: {unit_path} mixes layers: {', '.join(files)}")
    if sublayers and len({sublayer_unit(f, layers, sublayers) for f in files}) > 1:
        raise SystemExit(f"check_layers: {unit_path} mixes the folders of a layer with sub-layers: "
                         f"{', '.join(files)}")
    return files


def sublayered(layers, sublayers):
    """The layers that are split into sub-layers."""
    return {sub[0] for sub in sublayers.values()}


def sublayer_unit(path, layers, sublayers):
    """The folder of path of which no two may depend on each other both ways (None outside the layer
    table): its table folder, or, for a file that the table places on its own (a file of another
    layer's folder), that folder's files placed in the same layer (and sub-layer, where it has them)."""
    here = layer_of(path, layers)
    if here is None:
        return None
    folder = folder_of(path, layers)
    if folder != path:
        return folder
    sub = sublayer_of(path, sublayers) if here in sublayered(layers, sublayers) else None
    placed = f"{sub[0]}.{sub[1]}" if sub else f"layer-{here}"
    return f"{os.path.dirname(path)} (its {placed} files)"


def object_problems(build_dir, layers, sublayers=None):
    """Symbols used by a file of a lower layer (or sub-layer) and defined by a file of a higher one,
    and the folders of a layer with sub-layers that use each other's symbols both ways."""
    sublayers = sublayers or {}
    objects = os.path.join(build_dir, "CMakeFiles", "qxruntime.dir")
    if not os.path.isdir(objects):
        return [f"{objects}: no runtime objects (build first)"]
    sources_of, label = {}, {}
    try:
        with open(os.path.join(build_dir, "build.ninja")) as f:
            current = set(re.findall(r"CMakeFiles/qxruntime\.dir/(\S+\.o)\b", f.read()))
    except OSError:
        current = None
    for dirpath, dirnames, filenames in os.walk(objects):
        dirnames.sort()
        for name in sorted(filenames):
            if not name.endswith(".o"):
                continue
            path = os.path.join(dirpath, name)
            src = os.path.relpath(path, objects)[:-2]
            if current is not None and src + ".o" not in current:
                continue  # left by an earlier configuration of the build
            if src.startswith("Unity" + os.sep):
                # A unit of the unity build: its files, read from the source CMake generated for it,
                # are all of one layer (and one folder where the layer has sub-layers), so the unit
                # stands for them (named after its first file).
                files = unit_sources(os.path.join(objects, src), layers, sublayers)
                if not files:
                    continue
                sources_of[path] = files[0]
                if len(files) > 1:
                    label[files[0]] = f"{files[0]} (or another file of its unit)"
                continue
            if not os.path.isfile(os.path.join(ROOT, src)):
                continue  # left behind by a source that was moved or removed
            sources_of[path] = src
    paths = list(sources_of)
    defined, used = {}, {src: [] for src in sources_of.values()}
    for path, line in nm(paths, "--defined-only"):
        parts = line.split(" ", 2)
        if len(parts) == 3 and parts[1] in DEFINED:
            defined.setdefault(parts[2], sources_of[path])
    for path, line in nm(paths, "-u"):
        used[sources_of[path]].append(line.strip()[2:].strip())
    found, sub_found, between, units, unit_sub = {}, {}, {}, {}, {}

    def unit(path):
        if path not in units:
            # A file placed in another layer than its folder's is in none of the folder's sub-layers.
            sub = sublayer_of(path, sublayers)
            if sub is not None and sub[0] != layer_of(path, layers):
                sub = None
            units[path] = (sublayer_unit(path, layers, sublayers), sub)
        return units[path]

    for src, symbols in used.items():
        here = layer_of(src, layers)
        if here is None:
            continue
        for symbol in symbols:
            home = defined.get(symbol)
            if home is None or home.split("/")[0] == PLATFORM_IMPLEMENTATION:
                continue
            there = layer_of(home, layers)
            name = symbol.split("(")[0]
            if there is not None and there > here:
                found.setdefault((src, home, there, here), set()).add(name)
                continue
            (a, low), (b, high) = unit(src), unit(home)
            if a is None or b is None or a == b:
                continue
            if low is not None and high is not None and high[0] == low[0] and high[1] > low[1]:
                sub_found.setdefault((src, home, high, low), set()).add(name)
            between.setdefault((a, b), {}).setdefault((src, home), set()).add(name)
            unit_sub[a] = low if low is not None else layer_of(src, layers)
            unit_sub[b] = high if high is not None else there
    problems = [f"{label.get(src, src)}: uses {', '.join(sorted(symbols))} defined in {label.get(home, home)} "
                f"(layer {there} above {here})"
                for (src, home, there, here), symbols in sorted(found.items())]
    problems += [f"{label.get(src, src)}: uses {', '.join(sorted(symbols))} defined in {label.get(home, home)} "
                 f"(sub-layer {sublayer_name(high)} above {sublayer_name(low)})"
                 for (src, home, high, low), symbols in sorted(sub_found.items())]
    for a, b in two_way(between):
        lines = [f"{a} and {b} use each other's symbols both ways "
                 f"({pair_sublayers(unit_sub[a], unit_sub[b])}; "
                 f"{count_symbols(between[(a, b)])}/{count_symbols(between[(b, a)])} symbols):"]
        for x, y in ((a, b), (b, a)):
            uses = [f"{label.get(src, src)}: uses {', '.join(sorted(names))} defined in {label.get(home, home)}"
                    for (src, home), names in sorted(between[(x, y)].items())]
            lines += shortened(uses, f"{x} -> {y}")
        problems.append("\n".join(lines))
    return problems


def two_way(edges):
    """The pairs (a, b), a < b, of a dict keyed by (from, to) that has both directions."""
    return sorted((a, b) for (a, b) in edges if a < b and (b, a) in edges)


def pair_sublayers(sa, sb):
    """Where two folders of a pair sit: a sub-layer, or the layer number of a layer without them."""
    if isinstance(sa, int) or isinstance(sb, int):
        return f"both in layer {sa}" if sa == sb else f"layers {sa} and {sb}"
    if sa == sb:
        return f"both in {sublayer_name(sa)}" if sa else "in no sub-layer"
    return f"{sublayer_name(sa) if sa else 'no sub-layer'} and {sublayer_name(sb) if sb else 'no sub-layer'}"


def count_symbols(uses):
    return sum(len(names) for names in uses.values())


PAIR_LINES = 5


def shortened(lines, direction):
    """The first few of one direction's lines of a two-way pair, indented, and how many more there are."""
    out = ["  " + line for line in lines[:PAIR_LINES]]
    if len(lines) > PAIR_LINES:
        out.append(f"  ... and {len(lines) - PAIR_LINES} more {direction}")
    return out


def folder_of(path, layers):
    """The longest table folder that holds path, or None."""
    best = None
    for folder in layers:
        if (path == folder or path.startswith(folder + "/")) and (best is None or len(folder) > len(best)):
            best = folder
    return best


def folder_includes(layers, layer):
    """Include counts between the table folders of one layer: {(from, to): count}."""
    counts = {}
    for src in sources():
        here = folder_of(src, layers)
        if here is None or layers[here] != layer:
            continue
        with open(os.path.join(ROOT, src), encoding="utf-8", errors="replace") as f:
            for line in f:
                m = INCLUDE.match(line)
                if not m:
                    continue
                target = os.path.normpath(m.group(1))
                if not os.path.isfile(os.path.join(ROOT, target)):
                    continue
                there = folder_of(target, layers)
                if there is None or there == here or layers[there] != layer:
                    continue
                counts[(here, there)] = counts.get((here, there), 0) + 1
    return counts


def print_folder_includes(layers, layer):
    """Prints every folder-to-folder include count of the layer, then the pairs that include each
    other both ways, so that a new two-way pair shows the day it appears."""
    counts = folder_includes(layers, layer)
    for (here, there), n in sorted(counts.items()):
        print(f"{n:5d}  {here} -> {there}")
    pairs = sorted((a, b) for (a, b) in counts if a < b and (b, a) in counts)
    print(f"{len(pairs)} pair(s) of layer-{layer} folders include each other both ways")
    for a, b in pairs:
        print(f"  {a} <-> {b}: {counts[(a, b)]}/{counts[(b, a)]}")
    return 0


def sublayer_table_problems(layers, sublayers):
    """Sub-layer rows that disagree with the layer table or hold nothing, and files of a layer with
    sub-layers that none of its rows holds."""
    problems = []
    all_sources = list(sources())
    for folder, sub in sorted(sublayers.items()):
        if layer_of(folder, layers) != sub[0]:
            problems.append(f"sub-layer {sublayer_name(sub)}: `{folder}` is in layer {layer_of(folder, layers)} "
                            f"of the layer table, not {sub[0]}")
        elif not any(src == folder or src.startswith(folder + "/") for src in all_sources):
            problems.append(f"sub-layer {sublayer_name(sub)}: `{folder}` holds no source file")
    split = sublayered(layers, sublayers)
    for src in all_sources:
        here = layer_of(src, layers)
        if here in split and sublayer_of(src, sublayers) is None:
            problems.append(f"{src}: layer {here}, but in none of its sub-layers")
    return problems


def main():
    parser = argparse.ArgumentParser(description="Fails when a file reaches a higher layer.")
    parser.add_argument("--objects", metavar="BUILD_DIR", help="also check the symbols of this build's objects")
    parser.add_argument("--unity-groups", action="store_true",
                        help="print each runtime source file with the unity group it may join (its folder and layer, and"
                             " the sub-layer of a file placed on its own)")
    parser.add_argument("--folder-includes", metavar="LAYER", type=int,
                        help="print the include counts between the folders of one layer and the two-way pairs")
    args = parser.parse_args()
    doc = os.path.join(ROOT, "docs", "ARCHITECTURE.md")
    layers, allowed = read_rules(doc)
    sublayers = read_sublayers(doc)
    if not layers:
        print(f"check_layers: no '## Layers' table in {doc}", file=sys.stderr)
        return 1
    if args.folder_includes is not None:
        return print_folder_includes(layers, args.folder_includes)
    if args.unity_groups:
        # The build's unity units hold files of one folder and one layer only, so that the symbol check
        # can hold a unit to that layer; files of no layer are compiled alone (and reported below). In a
        # layer with sub-layers, the files that the table places on their own go in units by sub-layer,
        # so that the symbol check can hold each to its sub-layer.
        for src in sources():
            here = layer_of(src, layers)
            if src.endswith((".c", ".cpp")) and here is not None:
                group = re.sub(r"\W", "_", os.path.dirname(src)) + f"_L{here}"
                sub = sublayer_of(src, sublayers)
                if folder_of(src, layers) == src and sub is not None and sub[0] == here:
                    group += f"_{sub[1]}"
                print(f"{src} {group}")
        return 0
    problems, used = sublayer_table_problems(layers, sublayers), set()
    split = sublayered(layers, sublayers)
    between = {}  # (from folder, to folder) of one layer: [(file, line, header)]
    unit_sub = {}  # such a folder: its sub-layer, or its layer where the layer has none
    for src in sources():
        here = layer_of(src, layers)
        if here is None:
            problems.append(f"{src}: its folder is not in the layer table")
            continue
        with open(os.path.join(ROOT, src), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                target = os.path.normpath(m.group(1))
                if not os.path.isfile(os.path.join(ROOT, target)):
                    continue  # a header beside the file, or a system header
                there = layer_of(target, layers)
                if there is None or there < here:
                    continue
                if there == here:
                    if here not in split:
                        # No order inside the layer, but no two of its folders may include each other
                        # both ways.
                        a, b = sublayer_unit(src, layers, sublayers), sublayer_unit(target, layers, sublayers)
                        if a != b:
                            between.setdefault((a, b), []).append((src, number, target))
                            unit_sub[a] = unit_sub[b] = here
                        continue
                    if (src, target) in allowed:
                        used.add((src, target))  # it counts for neither the order nor the pairs
                        continue
                    a, b = sublayer_unit(src, layers, sublayers), sublayer_unit(target, layers, sublayers)
                    if a == b:
                        continue
                    low, high = sublayer_of(src, sublayers), sublayer_of(target, sublayers)
                    between.setdefault((a, b), []).append((src, number, target))
                    unit_sub[a], unit_sub[b] = low, high
                    if low is not None and high is not None and high[1] > low[1]:
                        problems.append(f"{src}:{number}: includes {target} "
                                        f"(sub-layer {sublayer_name(high)} above {sublayer_name(low)})")
                    continue
                if (src, target) in allowed:
                    used.add((src, target))
                    continue
                problems.append(f"{src}:{number}: includes {target} (layer {there} above {here})")
    for a, b in two_way(between):
        lines = [f"{a} and {b} include each other both ways ({pair_sublayers(unit_sub[a], unit_sub[b])}; "
                 f"{len(between[(a, b)])}/{len(between[(b, a)])} includes):"]
        for x, y in ((a, b), (b, a)):
            lines += shortened([f"{src}:{number}: includes {target}" for src, number, target in between[(x, y)]],
                               f"{x} -> {y}")
        problems.append("\n".join(lines))
    for src, target in sorted(allowed - used):
        problems.append(f"allowed upward include no longer exists: {src} -> {target}")
    if args.objects:
        problems.extend(object_problems(args.objects, layers, sublayers))
    for p in problems:
        print(p, file=sys.stderr)
    if problems:
        print(f"check_layers: {len(problems)} problem(s); the rule is in docs/ARCHITECTURE.md", file=sys.stderr)
        return 1
    within = "".join(f" (in layer {n}: its own sub-layer or below)" for n in sorted(split))
    print("check_layers: every include" + (" and every symbol" if args.objects else "") +
          " points to its own layer or below" + within + ", and no two folders of a layer depend on each other "
          "both ways")
    return 0


if __name__ == "__main__":
    sys.exit(main())

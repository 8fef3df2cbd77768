#!/usr/bin/env python3
"""Checks that the code keeps to the module layering of docs/ARCHITECTURE.md.

    scripts/check-layering.py [--root DIR]   check the tree (default: this checkout)
    scripts/check-layering.py --self-test    show that the check fails where it should

What it checks, each failure one line "path:line: why":
- a module under src/ includes only its own headers and those of the modules
  it may use (ALLOWED below; by default every module before it in the
  order, which is the list QUILLMOST_MODULES of the top CMakeLists.txt: the
  one place the order is kept);
- every module folder with a CMakeLists.txt is in that order;
- includes in src/ and tools/ are paths from the root ("hardware/ftms.hpp",
  "tools/rehearsal/options.hpp"), never a bare file name;
- a file named *_test.cpp, in src/ or tools/, holds tests (shared test
  helpers are TESTING sources, named for what they are);
- the top CMakeLists.txt lists its modules (QUILLMOST_MODULES), each once,
  and what ALLOWED lets a module use comes before it there;
- every source of a tool in tools/ declares its code in a namespace of ours
  (quillmost::<tool>);
- the build lists every tool by name: each folder of tools/ is an
  add_subdirectory(<tool>) of tools/CMakeLists.txt (no folder glob), each
  listed tool is a folder, and the top CMakeLists.txt adds tools/;
- the interface (ui/src) imports downward: nothing in lib/ imports from the
  screens or the root above it (screens/, root/, App.svelte, main.ts), and
  production code (every file but the *.test.ts) takes nothing from
  lib/fakes/ but in the seams that choose between the native side and its
  stand-in (INTERFACE_FAKE_SEAMS).
Exit status 0 when all holds, 1 when something does not, 2 on a usage error.
"""

import argparse
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

# Modules that may use fewer than all those before them: exactly these (each
# list is closed: what a used module uses is listed too).
ALLOWED = {
    "common": [],
    "shell": ["common"],
    "sim": ["common"],
    "workout": ["common", "sim"],
    "protocol": ["common", "sim"],
    "transport": ["common", "sim", "protocol"],
    "platform": ["common"],
    "hardware": ["common", "platform"],
    "store": ["common", "shell", "sim", "protocol", "transport", "platform", "online", "identity"],
    "devices": ["common", "shell", "platform", "hardware"],
    "ride": ["common", "shell", "sim", "workout", "protocol", "transport", "platform", "hardware", "online", "identity",
             "store", "catalogue", "devices"],
    "online": ["common", "sim", "protocol", "transport"],
    "identity": ["common", "shell", "sim", "protocol", "transport", "platform", "online"],
    "catalogue": ["common", "shell", "sim"],
    "footage": ["common", "shell", "sim", "catalogue"],
    "footage_bake": ["common", "shell", "sim", "catalogue", "footage"],
    "publishing": ["common", "shell", "sim", "protocol", "transport", "online", "catalogue", "footage", "footage_bake",
                   "route_editor"],
    "updater": ["common", "shell", "sim", "protocol", "transport"],
}

# The interface's files that choose, at run time, between the native side and
# the stand-in a plain browser uses in its place: the only production code
# that may take anything from lib/fakes/.
INTERFACE_FAKE_SEAMS = {
    "lib/stores/ride-stream.ts",
    "lib/stores/map-pictures.ts",
    "screens/summary/earnings.svelte.ts",
}
# What stands above lib/ in the interface: lib/ never imports from these.
INTERFACE_ABOVE_LIB = ("screens/", "root/", "App.svelte", "main.ts")
# `import … from "x"`, `export … from "x"`, `import "x"` and `import("x")`.
INTERFACE_IMPORT = re.compile(r"""(?:\bfrom\s*|\bimport\s*\(\s*|^\s*import\s+)["']([^"']+)["']""", re.M)

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
TEST_MACRO = re.compile(r"^\s*(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\s*\(", re.M)
SOURCE_SUFFIXES = {".hpp", ".cpp", ".h", ".cc", ".inc"}
CMAKE_MODULES = re.compile(r"set\(\s*QUILLMOST_MODULES\s+([^)]*)\)")
OUR_NAMESPACE = re.compile(r"^\s*namespace\s+quillmost::\w+", re.M)
ADD_SUBDIRECTORY = re.compile(r"\badd_subdirectory\(\s*([^\s)]+)")


def module_order(root):
    """The modules of QUILLMOST_MODULES in the top CMakeLists.txt, in order
    (none when the list is missing)."""
    cmake = root / "CMakeLists.txt"
    if not cmake.is_file():
        return []
    listed = CMAKE_MODULES.search(cmake.read_text(encoding="utf-8", errors="replace"))
    return re.sub(r"#[^\n]*", "", listed.group(1)).split() if listed else []


def allowed_for(module, order):
    if module in ALLOWED:
        return set(ALLOWED[module])
    return set(order[: order.index(module)])


def sources(folder):
    for path in sorted(folder.rglob("*")):
        if path.is_file() and path.suffix in SOURCE_SUFFIXES:
            yield path


def quoted_includes(text):
    """(line number, included path) of each #include "..." of a source."""
    for number, line in enumerate(text.splitlines(), 1):
        match = INCLUDE.match(line)
        if match:
            yield number, match.group(1)


def check_modules(root, order, failures):
    src = root / "src"
    modules = sorted(p.name for p in src.iterdir() if (p / "CMakeLists.txt").is_file()) if src.is_dir() else []
    for module in modules:
        if module not in order:
            failures.append(f"src/{module}/CMakeLists.txt:1: module {module} is not in the dependency order "
                            f"(QUILLMOST_MODULES of the top CMakeLists.txt)")
            continue
        may_use = allowed_for(module, order) | {module}
        for path in sources(src / module):
            rel = path.relative_to(root)
            text = path.read_text(encoding="utf-8", errors="replace")
            if path.name.endswith("_test.cpp") and not TEST_MACRO.search(text):
                failures.append(f"{rel}:1: holds no test; a shared test helper is a TESTING source named for what it is")
            for number, included in quoted_includes(text):
                first = included.split("/", 1)[0]
                if "/" not in included:
                    failures.append(f"{rel}:{number}: includes \"{included}\"; include paths start at src/ "
                                    f"(\"{module}/...\")")
                elif first in order and first not in may_use:
                    failures.append(f"{rel}:{number}: {module} may not include \"{included}\": "
                                    f"{module} uses only {', '.join(sorted(may_use - {module})) or 'nothing of ours'}")
                elif first not in order and not (src / first).is_dir():
                    failures.append(f"{rel}:{number}: includes \"{included}\", which is no module's")


def check_build_order(root, order, failures):
    if not (root / "CMakeLists.txt").is_file():
        return
    if not order:
        failures.append("CMakeLists.txt:1: the dependency order is missing: set(QUILLMOST_MODULES ...) lists the "
                        "modules in order")
        return
    twice = sorted({name for name in order if order.count(name) > 1})
    if twice:
        failures.append(f"CMakeLists.txt:1: QUILLMOST_MODULES names {', '.join(twice)} more than once")
    for module, used in sorted(ALLOWED.items()):
        if module in order and any(name in order[order.index(module):] for name in used):
            failures.append(f"CMakeLists.txt:1: {module} may use only modules before it in QUILLMOST_MODULES "
                            f"(scripts/check-layering.py ALLOWED)")


def check_tools(root, order, failures):
    tools = root / "tools"
    if not tools.is_dir():
        return
    for path in sources(tools):
        rel = path.relative_to(root)
        text = path.read_text(encoding="utf-8", errors="replace")
        if not OUR_NAMESPACE.search(text):
            failures.append(f"{rel}:1: declares nothing in a namespace of ours; a tool's code lives in "
                            f"quillmost::<tool>")
        if path.name.endswith("_test.cpp") and not TEST_MACRO.search(text):
            failures.append(f"{rel}:1: holds no test; a tool's shared test helper is named for what it is")
        for number, included in quoted_includes(text):
            first = included.split("/", 1)[0]
            if "/" not in included or (first != "tools" and first not in order):
                failures.append(f"{rel}:{number}: includes \"{included}\"; a tool includes paths from the "
                                f"root (\"tools/<tool>/...\" or \"<module>/...\")")


def cmake_code(path):
    """A CMake file's text without its comments (line numbers kept)."""
    return re.sub(r"#[^\n]*", "", path.read_text(encoding="utf-8", errors="replace"))


def check_tool_list(root, failures):
    tools = root / "tools"
    if not tools.is_dir():
        return
    folders = sorted(p.name for p in tools.iterdir() if p.is_dir())
    listing = tools / "CMakeLists.txt"
    listed = {}
    if listing.is_file():
        text = cmake_code(listing)
        for match in ADD_SUBDIRECTORY.finditer(text):
            listed[match.group(1)] = text[: match.start()].count("\n") + 1
    for folder in folders:
        if folder not in listed:
            where = tools / folder / "CMakeLists.txt"
            rel = (where if where.is_file() else tools / folder).relative_to(root)
            failures.append(f"{rel}:1: tools/{folder} is not built: tools/CMakeLists.txt lists each tool "
                            f"by name (add_subdirectory({folder}))")
    for name, line in listed.items():
        if name not in folders:
            failures.append(f"tools/CMakeLists.txt:{line}: lists {name}, which is no folder of tools/")
    top = root / "CMakeLists.txt"
    if folders and top.is_file() and not any(m.group(1) == "tools" for m in ADD_SUBDIRECTORY.finditer(cmake_code(top))):
        failures.append("CMakeLists.txt:1: the tools are not built: add_subdirectory(tools) is missing")


def interface_target(source, imported, src):
    """The ui/src path (posix, relative) a relative import names, else None."""
    if not imported.startswith("."):
        return None
    target = (source.parent / imported).resolve()
    try:
        return target.relative_to(src.resolve()).as_posix()
    except ValueError:
        return None


def check_interface(root, failures):
    src = root / "ui" / "src"
    if not src.is_dir():
        return
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".ts", ".svelte") or "node_modules" in path.parts or not path.is_file():
            continue
        name = path.relative_to(src).as_posix()
        production = not name.endswith(".test.ts")
        text = path.read_text(encoding="utf-8", errors="replace")
        for match in INTERFACE_IMPORT.finditer(text):
            target = interface_target(path, match.group(1), src)
            if target is None:
                continue
            line = text.count("\n", 0, match.start()) + 1
            where = f"ui/src/{name}:{line}"
            if name.startswith("lib/") and target.startswith(INTERFACE_ABOVE_LIB):
                failures.append(f"{where}: lib/ imports {target}, which stands above it: move what it needs down")
            if (production and target.startswith("lib/fakes/") and not name.startswith("lib/fakes/")
                    and name not in INTERFACE_FAKE_SEAMS):
                failures.append(f"{where}: production code imports the stand-in {target}: "
                                "types belong in lib/api/ or beside their users")


def check(root):
    failures = []
    order = module_order(root)
    check_modules(root, order, failures)
    check_build_order(root, order, failures)
    check_tools(root, order, failures)
    check_tool_list(root, failures)
    check_interface(root, failures)
    return failures


def self_test():
    """A small tree that keeps to the layering passes; each deliberate fault fails."""
    faults = {
        "common includes hardware": ("src/common/bad.cpp", '#include "hardware/ftms.hpp"\n'),
        "hardware includes ride (later)": ("src/hardware/bad.cpp", '#include "ride/engine.hpp"\n'),
        "footage includes hardware (earlier, not allowed)": ("src/footage/bad.hpp", '#include "hardware/ftms.hpp"\n'),
        "a bare include in src": ("src/sim/bad.cpp", '#include "rider.hpp"\n'),
        "a module not in the order": ("src/gadgets/CMakeLists.txt", "quillmost_module(gadgets)\n"),
        "a test file without tests": ("src/sim/helpers_test.cpp", "int helper() { return 1; }\n"),
        "a tool's bare include": ("tools/rehearsal/main.cpp",
                                  '#include "options.hpp"\nnamespace quillmost::rehearsal {}\n'),
        "a tool outside our namespace": ("tools/rehearsal/main.cpp",
                                         '#include "tools/rehearsal/options.hpp"\nint main() {}\n'),
        "a tool's test file without tests": ("tools/rehearsal/helpers_test.cpp",
                                             "namespace quillmost::rehearsal { int helper() { return 1; } }\n"),
        "the build's modules out of order": ("CMakeLists.txt", "set(QUILLMOST_MODULES\n  common\n  hardware\n  ride\n"
                                                               "  sim\n  footage\n  app\n)\nadd_subdirectory(tools)\n"),
        "the build without its module order": ("CMakeLists.txt", "# no module list\nadd_subdirectory(tools)\n"),
        "a module listed twice": ("CMakeLists.txt", "set(QUILLMOST_MODULES\n  common\n  sim\n  hardware\n  ride\n"
                                                    "  footage\n  app\n  sim\n)\nadd_subdirectory(tools)\n"),
        "a module used before its place": ("CMakeLists.txt", "set(QUILLMOST_MODULES\n  footage\n  catalogue\n  common\n"
                                                             "  sim\n  hardware\n  ride\n  app\n)\n"
                                                             "add_subdirectory(tools)\n"),
        "a tool the build does not list": ("tools/gadget/CMakeLists.txt", "add_executable(quillmost-gadget main.cpp)\n"),
        "a listed tool without its folder": ("tools/CMakeLists.txt",
                                             "add_subdirectory(rehearsal)\nadd_subdirectory(gone)\n"),
        "a tool listed only in a comment": ("tools/CMakeLists.txt", "# add_subdirectory(rehearsal)\n",
                                            "tools/rehearsal/CMakeLists.txt"),
        "a lib/ file importing a screen": ("ui/src/lib/stores/app.svelte.ts",
                                           'import type { Scenery } from "../../screens/roads/ride-start";\n'),
        "a lib/ file importing the root": ("ui/src/lib/world3d/scene.ts", 'import { x } from "../../root/backdrop";\n'),
        "production code typed by a stand-in": ("ui/src/lib/bridge.ts",
                                                'import type { SnapshotView } from "./fakes/scripted-ride";\n'),
        "a screen taking a stand-in": ("ui/src/screens/ride/Ride.svelte",
                                       '<script lang="ts">\n  import { simulated_snapshots } from '
                                       '"../../lib/fakes/scripted-ride";\n</script>\n'),
        "the tools left out of the build": ("CMakeLists.txt", "set(QUILLMOST_MODULES\n  common\n  sim\n  hardware\n"
                                                              "  ride\n  footage\n  app\n)\n"),
    }
    good = {
        "src/common/CMakeLists.txt": "",
        "src/common/log.hpp": "#pragma once\n",
        "src/sim/CMakeLists.txt": "",
        "src/sim/rider.hpp": '#include "common/log.hpp"\n',
        "src/sim/rider_test.cpp": '#include "sim/rider.hpp"\nTEST(Rider, Rides) {}\n',
        "src/hardware/CMakeLists.txt": "",
        "src/hardware/ftms.hpp": '#include "common/log.hpp"\n#include <vector>\n',
        "src/ride/CMakeLists.txt": "",
        "src/ride/engine.hpp": '#include "hardware/ftms.hpp"\n#include "sim/rider.hpp"\n',
        "src/footage/CMakeLists.txt": "",
        "src/footage/recipe.hpp": '#include "common/log.hpp"\n',
        "src/app/CMakeLists.txt": "",
        "src/app/main.cpp": '#include "ride/engine.hpp"\n#include "footage/recipe.hpp"\n',
        "tools/rehearsal/main.cpp": ('#include "tools/rehearsal/options.hpp"\n#include "ride/engine.hpp"\n'
                                     'namespace quillmost::rehearsal {}\n'),
        "tools/rehearsal/CMakeLists.txt": "add_executable(quillmost-rehearsal main.cpp)\n",
        "tools/CMakeLists.txt": "# Each tool by name.\nadd_subdirectory(rehearsal)\n",
        "ui/src/lib/bridge.ts": 'import type { Events } from "./api";\nimport x from "some-package";\n',
        "ui/src/lib/api/index.ts": "export type Events = {};\n",
        "ui/src/lib/fakes/scripted-ride.ts": 'import type { Store } from "../bridge";\n',
        "ui/src/lib/stores/ride-stream.ts": 'import { simulated_snapshots } from "../fakes/scripted-ride";\n',
        "ui/src/lib/bridge.test.ts": 'import { scripted_snapshot } from "./fakes/scripted-ride";\n',
        "ui/src/screens/ride/Ride.svelte": '<script lang="ts">\n  import { bridge } from "../../lib/bridge";\n</script>\n',
        "CMakeLists.txt": ("# Modules in order.\nset(QUILLMOST_MODULES\n  common\n  sim\n  hardware\n  ride\n  footage\n  app\n)\n"
                           "add_subdirectory(tools)\n"),
    }
    ok = True
    with tempfile.TemporaryDirectory(prefix="quillmost-layering-") as folder:
        base = pathlib.Path(folder) / "good"
        for name, text in good.items():
            (base / name).parent.mkdir(parents=True, exist_ok=True)
            (base / name).write_text(text)
        found = check(base)
        if found:
            ok = False
            print("self-test: a tree that keeps to the layering was refused:", *found, sep="\n  ")
        for what, (name, text, *reported_at) in faults.items():
            expected = reported_at[0] if reported_at else name
            tree = pathlib.Path(folder) / "fault"
            shutil.rmtree(tree, ignore_errors=True)
            shutil.copytree(base, tree)
            (tree / name).parent.mkdir(parents=True, exist_ok=True)
            (tree / name).write_text(text)
            found = check(tree)
            if not any(line.startswith(expected) for line in found):
                ok = False
                print(f"self-test: not caught: {what} ({name})")
        # The program itself answers 1 on a faulty tree, as make test sees it.
        run = subprocess.run([sys.executable, __file__, "--root", str(tree)], capture_output=True, text=True)
        if run.returncode != 1 or expected not in run.stdout:
            ok = False
            print(f"self-test: the check answered {run.returncode} on a faulty tree:\n{run.stdout}{run.stderr}")
    print("self-test: every deliberate fault is caught" if ok else "self-test: FAILED")
    return 0 if ok else 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", type=pathlib.Path, default=pathlib.Path(__file__).resolve().parent.parent)
    parser.add_argument("--self-test", action="store_true")
    args = parser.parse_args()
    if args.self_test:
        return self_test()
    failures = check(args.root)
    for line in failures:
        print(line)
    if failures:
        print(f"layering: {len(failures)} problem(s); the order is in docs/ARCHITECTURE.md")
        return 1
    print("layering: every include keeps to the dependency order")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The include check on a small unity batch: a source that takes a header from a neighbour fails, even when
the neighbours that include it share a precompiled base; sound sources pass on their bases."""
import json
import os
import pathlib
import subprocess
import sys
import tempfile

script = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "check-includes"

HEADERS = {
    "both.hpp": "#pragma once\n#include <filesystem>\n#include <fmt/core.h>\nstd::filesystem::path both(fmt::string_view);\n",
    "fs.hpp": "#pragma once\n#include <filesystem>\nstd::filesystem::path fs();\n",
}
# Four sources share the base {filesystem, fmt}, four more the base {filesystem}; `d.cpp` comes last in the
# batch, after all of them, and has the base {filesystem} when it includes fs.hpp alone.
SOURCES = {
    **{f"both{i}.cpp": f'#include "both.hpp"\nint both{i}() {{ return both(fmt::format("{{}}", {i})).empty(); }}\n'
       for i in range(4)},
    **{f"fs{i}.cpp": f'#include "fs.hpp"\nint fs{i}() {{ return fs().empty(); }}\n' for i in range(4)},
}

# (name, text of d.cpp, expected exit code, texts the output must hold)
CASES = [
    ("includes what it uses",
     '#include <fmt/core.h>\n#include "fs.hpp"\nint d() { return fs().empty() + fmt::format("{}", 1).size(); }\n',
     0, ["9 sources, 0 failed", "9 on 2 precompiled bases"]),
    ("a heavy header only its neighbours' base holds",
     '#include "fs.hpp"\nint d() { return fs().empty() + fmt::format("{}", 1).size(); }\n',
     1, ["d.cpp does not compile on its own", "9 sources, 1 failed", "9 on 2 precompiled bases"]),
    ("a project header from a neighbour",
     '#include "fs.hpp"\nint d() { return both("d").empty(); }\n',
     1, ["d.cpp does not compile on its own", "9 sources, 1 failed"]),
]

failures = []
for name, text, want_rc, want_out in CASES:
    with tempfile.TemporaryDirectory() as tmp:
        root = pathlib.Path(tmp)
        src = root / "src"
        build = root / "build"
        unity = build / "CMakeFiles" / "t.dir" / "Unity"
        unity.mkdir(parents=True)
        src.mkdir()
        for file, body in {**HEADERS, **SOURCES, "d.cpp": text}.items():
            (src / file).write_text(body, encoding="utf-8")
        batch = unity / "unity_0_cxx.cxx"
        batch.write_text("".join(f'#include "{src / f}"\n' for f in [*SOURCES, "d.cpp"]), encoding="utf-8")
        command = f"/usr/bin/c++ -I{src} -std=c++20 -Wall -Werror -o CMakeFiles/t.dir/Unity/unity_0_cxx.cxx.o -c {batch}"
        (build / "compile_commands.json").write_text(
            json.dumps([{"directory": str(build), "command": command, "file": str(batch)}]), encoding="utf-8")
        run = subprocess.run([sys.executable, str(script), str(build), "t"], capture_output=True, text=True,
                             env={**os.environ, "OV_TEST_PROCESSORS": "1"})
        missing = [w for w in want_out if w not in run.stdout]
        if run.returncode != want_rc or missing:
            failures.append(f"{name}: exit {run.returncode}, missing {missing}, output:\n{run.stdout}{run.stderr}")

for f in failures:
    print(f)
sys.exit(1 if failures else 0)

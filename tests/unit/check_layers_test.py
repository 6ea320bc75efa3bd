#!/usr/bin/env python3
"""The layer check on small trees: upward includes fail in either include form, downward ones pass."""
import pathlib
import subprocess
import sys
import tempfile

script = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "check-layers"

DOC = """# Architecture
Layers, lowest first: platform → sync.

## Upward includes
"""

# (name, text of src/platform/text/hex.cpp, expected exit code, a text the output must hold)
CASES = [
    ("angle upward", "#include <sync/sync_run.hpp>\n", 1,
     "src/platform/text/hex.cpp includes src/sync/sync_run.hpp: platform is below sync"),
    ("quoted upward", '#include "sync/sync_run.hpp"\n', 1,
     "src/platform/text/hex.cpp includes src/sync/sync_run.hpp: platform is below sync"),
    ("angle within", "#include <platform/text/hex.hpp>\n#include <string>\n", 0, "runs down or within"),
    ("system header only", "#include <vector>\n#include <fmt/format.h>\n", 0, "runs down or within"),
]

failures = []
for name, text, want_rc, want_out in CASES:
    with tempfile.TemporaryDirectory() as tmp:
        root = pathlib.Path(tmp)
        (root / "docs").mkdir()
        (root / "docs" / "architecture.md").write_text(DOC, encoding="utf-8")
        (root / "src" / "platform" / "text").mkdir(parents=True)
        (root / "src" / "sync").mkdir()
        (root / "src" / "sync" / "sync_run.hpp").write_text("#pragma once\n", encoding="utf-8")
        (root / "src" / "platform" / "text" / "hex.hpp").write_text("#pragma once\n", encoding="utf-8")
        (root / "src" / "platform" / "text" / "hex.cpp").write_text(text, encoding="utf-8")
        run = subprocess.run([sys.executable, str(script), str(root)], capture_output=True, text=True)
        if run.returncode != want_rc or want_out not in run.stdout:
            failures.append(f"{name}: exit {run.returncode}, output:\n{run.stdout}{run.stderr}")

for f in failures:
    print(f)
sys.exit(1 if failures else 0)

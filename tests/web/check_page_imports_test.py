#!/usr/bin/env python3
"""The page's import check on a small tree: a screen importing another screen or the frame fails, as does a lower
layer importing a higher one; imports down, within a screen's folder and of style sheets pass."""
import pathlib
import subprocess
import sys
import tempfile

script = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "check-page-imports"

DOC = """# Architecture
Page layers, lowest first: types, styles → native → stores → shared → screens/* → frame → main.
"""

TREE = {
    "main.tsx": "import { App } from './frame/App'\nimport './styles/theme.css'\n",
    "types/records.ts": "export type Id = string\n",
    "styles/theme.css": "",
    "native/bridge.ts": "import type { Id } from '../types/records'\n",
    "stores/modpackStore.ts": "import { invokeCommand } from '../native/bridge'\n",
    "shared/useModpack.ts": "import { useModpackStore } from '../stores/modpackStore'\n",
    "screens/home/HomeScreen.tsx": "import { useModpack } from '../../shared/useModpack'\n",
    "screens/home/homeCards.tsx": "",
    "screens/modpack/modRows.ts": "",
    "frame/App.tsx": "import { HomeScreen } from '../screens/home/HomeScreen'\n",
}

# (name, file rewritten, its text, expected exit code, a text the output must hold)
CASES = [
    ("screen imports another screen", "screens/home/HomeScreen.tsx", "import { modRows } from '../modpack/modRows'\n", 1,
     "web/src/screens/home/HomeScreen.tsx imports web/src/screens/modpack/modRows.ts: a screen imports another screen"),
    ("screen imports the frame", "screens/home/HomeScreen.tsx", "import { App } from '../../frame/App'\n", 1,
     "web/src/screens/home/HomeScreen.tsx imports web/src/frame/App.tsx: screens/* is below frame"),
    ("native imports a store", "native/bridge.ts", "import type { S } from '../stores/modpackStore'\n", 1,
     "web/src/native/bridge.ts imports web/src/stores/modpackStore.ts: native is below stores"),
    ("dynamic import upward", "stores/modpackStore.ts", "const m = await import('../shared/useModpack')\n", 1,
     "web/src/stores/modpackStore.ts imports web/src/shared/useModpack.ts: stores is below shared"),
    ("folder in no layer", "launch/pipeline.ts", "", 1, "web/src/launch/pipeline.ts: 'launch' is in no page layer"),
    ("down, within the screen, a style sheet", "screens/home/HomeScreen.tsx",
     "import { useModpack } from '../../shared/useModpack'\nimport { Card } from './homeCards'\n"
     "import '../../styles/theme.css'\nimport { useState } from 'react'\n", 0, "runs down or within"),
]

failures = []
for name, file, text, want_rc, want_out in CASES:
    with tempfile.TemporaryDirectory() as tmp:
        root = pathlib.Path(tmp)
        (root / "docs").mkdir()
        (root / "docs" / "architecture.md").write_text(DOC, encoding="utf-8")
        for rel, body in {**TREE, file: text}.items():
            path = root / "web" / "src" / rel
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(body, encoding="utf-8")
        run = subprocess.run([sys.executable, str(script), str(root)], capture_output=True, text=True)
        if run.returncode != want_rc or want_out not in run.stdout:
            failures.append(f"{name}: exit {run.returncode}, output:\n{run.stdout}{run.stderr}")

for f in failures:
    print(f)
sys.exit(1 if failures else 0)

"""The self-update in the real launcher: run from a copy laid out like a mounted AppImage, it replaces the image
from the stand-in, exits 0, and the new image runs.

    update_test.py --binary PATH --origin ombrel://localhost --artifacts DIR SCENARIO
"""

import base64
import hashlib
import json
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Failure, StandIn, WebDriver, check, run, run_scenarios, wait_until  # noqa: E402

SIGNING_KEY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "update", "signing_key.pem")


def appimage(c_source, path, work):
    """An ELF program with the type-2 AppImage magic in bytes 8-10."""
    src = os.path.join(work, os.path.basename(path) + ".c")
    with open(src, "w") as f:
        f.write(c_source)
    built = run(["cc", "-O1", "-o", path, src], timeout=120)
    check(built.returncode == 0, f"cc: {built.stderr}")
    with open(path, "r+b") as f:
        f.seek(8)
        f.write(b"AI\x02")
    os.chmod(path, 0o755)


def signed_descriptor(version, url, sha256, size, work):
    fields = {"critical": False, "minVersion": None, "sha256": sha256, "url": url, "version": version}
    message = os.path.join(work, "descriptor.message")
    with open(message, "wb") as f:
        f.write(json.dumps(fields, sort_keys=True, separators=(",", ":")).encode())
    # Ed25519 signs the whole message at once: openssl reads it from a file, not a pipe.
    signature = subprocess.run(["openssl", "pkeyutl", "-sign", "-rawin", "-inkey", SIGNING_KEY, "-in", message],
                               check=True, capture_output=True).stdout
    return {"data": {"version": version, "url": url, "changelog": "Nouvelle version", "size": size,
                     "sha256": sha256, "critical": False, "signature": base64.b64encode(signature).decode()}}


def scenario_update_restart(opts, sandbox):
    work = os.path.join(sandbox.root, "image")
    mount = os.path.join(work, "mount")
    os.makedirs(os.path.join(mount, "usr", "bin"))
    launcher = os.path.join(mount, "usr", "bin", "ombrel-vale-launcher")
    shutil.copy2(opts.binary, launcher)
    image = os.path.join(work, "Ombrel_Vale-x86_64.AppImage")
    appimage("int main(void) { return 0; }\n", image, work)

    # The new image records that it ran, and the environment it got.
    ran = os.path.join(work, "new-image-ran")
    new_image = os.path.join(work, "new.AppImage")
    appimage('#include <stdio.h>\n#include <stdlib.h>\n'
             'int main(void) { FILE* f = fopen("%s.tmp", "w"); if (!f) return 1;\n'
             '  const char* a = getenv("APPIMAGE"); fprintf(f, "%%s", a ? a : "unset"); fclose(f);\n'
             '  return rename("%s.tmp", "%s") != 0; }\n' % (ran, ran, ran), new_image, work)
    with open(new_image, "rb") as f:
        new_bytes = f.read()

    # The AppImage runtime's part: APPIMAGE and APPDIR for the program in the mount, whose exit it reports.
    exit_file = os.path.join(work, "exit-code")
    runtime = os.path.join(work, "runtime.sh")
    with open(runtime, "w") as f:
        f.write(f'#!/bin/sh\nAPPIMAGE="{image}" APPDIR="{mount}" "{launcher}" "$@"\n'
                f'echo $? > "{exit_file}.tmp" && mv "{exit_file}.tmp" "{exit_file}"\n')
    os.chmod(runtime, 0o755)

    stand_in = StandIn(sandbox, opts.origin, None)
    os.makedirs(os.path.join(stand_in.root, "releases"))
    shutil.copy(new_image, os.path.join(stand_in.root, "releases", "Ombrel_Vale-9.0.0-x86_64.AppImage"))
    url = "https://cdn.ombrel-vale.test/releases/Ombrel_Vale-9.0.0-x86_64.AppImage"
    descriptor = signed_descriptor("9.0.0", url, hashlib.sha256(new_bytes).hexdigest(), len(new_bytes), work)
    stand_in.script(None, [{"path": "/api/updates", "action": "respond", "body": json.dumps(descriptor)}])

    wd = WebDriver(sandbox.env(**stand_in.environment))
    try:
        wd.start(runtime)
        wait_until(lambda: wd.execute("return document.readyState") == "complete", 60, "the page to load")
        # The command never answers: the launcher ends and the new image starts.
        wd.execute("window.__OV_IPC__.invoke('install_update_and_restart', {}); return true;")
        wait_until(lambda: os.path.exists(exit_file), 120, "the launcher to exit")
        with open(exit_file) as f:
            code = f.read().strip()
        check(code == "0", f"the launcher exited with {code}")
        wait_until(lambda: os.path.exists(ran), 60, "the new image to run")
        with open(image, "rb") as f:
            check(f.read() == new_bytes, "the image was not replaced")
        with open(ran) as f:
            check(f.read() == "unset", "the new image inherited the old runtime's APPIMAGE")
        check(not os.path.exists(os.path.join(work, "Ombrel_Vale-x86_64.old")), "the replacement's backup stayed")
        check(not os.path.exists(os.path.join(mount, "usr", "bin.old")), "the launcher's backup stayed")
        paths = [r["path"] for r in stand_in.requests()]
        check("/api/updates?platform=linux-x64" in paths, f"descriptor not asked: {paths}")
    except Failure:
        print("---- stand-in requests ----")
        print(json.dumps(stand_in.requests())[:4000])
        raise
    finally:
        wd.quit()
        stand_in.stop()


SCENARIOS = {"update_restart": scenario_update_restart}


if __name__ == "__main__":
    sys.exit(run_scenarios(SCENARIOS))

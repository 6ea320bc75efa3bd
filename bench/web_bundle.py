#!/usr/bin/python3
"""The page's weight and its start: each built asset's Brotli size beside the reference table, and in the real
window the time from navigation to the three stores hydrated (four reads, one signed-in account's decrypts)
beside as many fetches of the shell's one-byte asset.

Needs a test build (its page hooks, the one-byte asset, WebDriver automation); run under xvfb-run and
dbus-run-session, as the shell_start benchmark does.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "gui"))
from harness import Sandbox, WebDriver, start_window_manager, wait_until  # noqa: E402

# Compressed sizes of the reference build, by asset role.
REFERENCE = {"application script": 147936, "style sheet": 8214, "page": 393, "shell core": 747,
             "shell events": 625, "shell windows": 2907, "shell images": 301, "shell app": 185, "shell open": 108}
ROLES = [("index.html", "page"), ("index-", "application script"), ("core-", "shell core"),
         ("event-", "shell events"), ("window-", "shell windows"), ("image-", "shell images"),
         ("app-", "shell app"), ("open-", "shell open")]

BROTLI = ("const z = require('zlib'), fs = require('fs');"
          "const q = {params: {[z.constants.BROTLI_PARAM_QUALITY]: 11}};"
          "console.log(JSON.stringify(process.argv.slice(1).map(f => z.brotliCompressSync(fs.readFileSync(f), q).length)));")


def role_of(name):
    if name.endswith(".css"):
        return "style sheet"
    for prefix, role in ROLES:
        if name.startswith(prefix):
            return role
    return None


def bundle_sizes(dist):
    files = [os.path.join(dist, "index.html")] + sorted(
        os.path.join(dist, "assets", f) for f in os.listdir(os.path.join(dist, "assets")))
    sizes = json.loads(subprocess.run(["node", "-e", BROTLI, *files], capture_output=True, text=True, check=True).stdout)
    total_js = 0
    for path, size in zip(files, sizes):
        name = os.path.basename(path)
        role = role_of(name)
        ref = REFERENCE.get(role)
        if name.endswith(".js"):
            total_js += size
        print(f"  {name:32} {size:8} B brotli   reference {ref if ref else '-':>8}   {role or 'test build only'}")
    print(f"  all scripts {total_js} B brotli beside the application script's budget of {REFERENCE['application script']}"
          f" B: {total_js / REFERENCE['application script']:.2f}")


HYDRATE = """
const done = arguments[0];
(async () => {
  const s = window.__OV_TEST__.stores;
  const t0 = performance.now();
  await Promise.all([s.settings.getState().hydrate(), s.profile.getState().hydrate(), s.account.getState().hydrate()]);
  const hydrate = performance.now() - t0;
  const t1 = performance.now();
  for (let i = 0; i < arguments[1]; i++) await fetch('/__test/one-byte', {cache: 'no-store'}).then(r => r.text());
  return [hydrate, performance.now() - t1, s.account.getState().state.mode];
})().then(done, e => done(String(e)));
"""


def hydration(binary, origin, runs):
    sandbox = Sandbox()
    wd = WebDriver(sandbox.env())
    try:
        wd.start(binary)
        ready = lambda: wait_until(lambda: wd.execute("return window.__OV_TEST__ !== undefined"), 30, "hooks")  # noqa: E731
        ready()
        state = {"mode": "microsoft", "username": "Aube", "uuid": "u-1", "accessToken": "A" * 900,
                 "sessionToken": "S" * 64, "expiresAt": "2030-01-01T00:00:00.000Z", "userType": "msa"}
        wd.execute_async("const d = arguments[0]; window.__OV_TEST__.stores.account.getState()"
                         f".setMicrosoft({json.dumps(state)}).then(() => d(1));")
        # Four reads and four decrypts (the current state's two tokens, its saved entry's two).
        fetches = 8
        hydrate, fetch = [], []
        for _ in range(runs):
            wd.navigate(origin + "/index.html")
            ready()
            h, f, mode = wd.execute_async(HYDRATE.replace("arguments[1]", str(fetches)))
            assert mode == "microsoft", mode
            hydrate.append(h)
            fetch.append(f)
        h, f = statistics.median(hydrate), statistics.median(fetch)
        print(f"  hydration {h:.1f} ms beside {fetches} one-byte fetches {f:.1f} ms (medians of {runs}): "
              f"ratio {h / f:.2f} (target <= 3)")
    finally:
        wd.quit()
        sandbox.cleanup()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dist", required=True)
    parser.add_argument("--binary")
    parser.add_argument("--origin", default="ombrel://localhost")
    parser.add_argument("--runs", type=int, default=9)
    opts = parser.parse_args()
    print("Page assets:")
    bundle_sizes(opts.dist)
    if opts.binary:
        wm = start_window_manager()
        try:
            print("Real window:")
            hydration(opts.binary, opts.origin, opts.runs)
        finally:
            wm.terminate()


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""The screens in the real window with realistic data (a 200 KB article, 100 players, full staff reports): the
switch to each screen, from the hash change to its data painted, beside inserting the same DOM as static HTML in
the same page after the same requests to the same stand-in (each request the switch made, started once the
requests it followed in the switch have ended, so checks that run one after another still do; the requests the
core made for the switch, such as the native update check's, start at once beside them; a screen that must show a
first state before its answers has that state's DOM inserted before the requests, and the side bar's entries are
marked for the new screen as the switch marks them); both sides are timed to the frame that shows their DOM
painted; the news sanitiser on the 200 KB article beside inserting it unsanitised; and the application script's
Brotli size beside its budget.

    web_screens.py --binary BUILD/ombrel-vale-launcher --dist BUILD/web/dist [--runs 9] [--screens /support,/updates]

Needs a test build (its page hooks, the stand-in routing, WebDriver automation); run under xvfb-run and
dbus-run-session, as the shell_start benchmark does.
"""

import argparse
import json
import os
import statistics
import struct
import subprocess
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "gui"))
sys.path.insert(0, HERE)
from harness import Sandbox, StandIn, WebDriver, start_window_manager, wait_until  # noqa: E402
from web_bundle import BROTLI, REFERENCE  # noqa: E402

STAFF_KEY = "bench-staff-key"
UUID = "0f0e0d0c-1111-2222-3333-444455556666"


def article_html(size):
    """Patch notes as the staff writes them: headings, paragraphs with links and emphasis, lists and tables."""
    parts, n = [], 0
    while sum(map(len, parts)) < size:
        n += 1
        parts.append(
            f"<h2>Section {n} : équilibrage et corrections</h2>"
            f"<p>Le <strong>correctif {n}</strong> revoit les forges du royaume ; voir "
            f"<a href=\"https://ombrel-vale.test/notes/{n}\" target=\"_blank\" rel=\"noopener\">la note complète</a> "
            "et <em>les retours des joueurs</em>. Les coffres de la citadelle gardent leur contenu.</p>"
            "<ul><li>Minerai de fer : taux réduit de 12 %</li><li>Épées en acier : durabilité +40</li>"
            "<li>Portails : chargement des chunks plus rapide</li></ul>"
            "<table><thead><tr><th>Objet</th><th>Avant</th><th>Après</th></tr></thead><tbody>"
            "<tr><td>Lingot</td><td>9</td><td>8</td></tr><tr><td>Gemme</td><td>3</td><td>4</td></tr></tbody></table>"
            "<blockquote>Merci aux testeurs de la semaine.</blockquote><pre><code>/warp citadelle</code></pre>")
    return "".join(parts) + "<p>FIN DES NOTES</p>"


def tiny_png():
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b"\x00\x80\x60\x40"
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def launcher_api(article):
    players = [f"Joueur{i:03d}" for i in range(1, 101)]
    news = [{"id": "n-big", "title": "Grande mise à jour", "category": "patch", "priority": "high", "author": "Staff",
             "publishedAt": "2026-12-10T18:00:00.000Z", "pinned": True, "content": article[:1200],
             "fullContent": article}]
    news += [{"id": f"n-{i}", "title": f"Correctif {i}", "category": "fix", "priority": "normal", "author": "Staff",
              "publishedAt": f"2026-11-{10 + i:02d}T12:00:00.000Z", "pinned": False,
              "content": "<p>Corrections diverses et équilibrage des forges.</p>"} for i in range(1, 10)]
    url_checks = {f"linux-x64-{i}": {"ok": i % 4 != 0, "contentLength": 98765432 + i, "error": "HTTP 404"}
                  for i in range(8)}
    return {
        "status": {"online": True, "partial": False, "stale": False, "ping": 23, "version": "1.21.1",
                   "motd": "Bienvenue sur Ombrel Vale", "lastChecked": "2026-12-16T10:00:00.000Z",
                   "players": {"online": 100, "max": 200, "list": players,
                               "details": [{"name": p, "avatarUrl": f"https://cdn.ombrel-vale.test/avatars/{p}.png"}
                                           for p in players]}},
        "news": news,
        "health": {"checks": {"api": "ok", "database": "ok", "harrowLink": "ok"}},
        "updates": {"version": "2.0.31", "changelog": "Correctifs de stabilité"},
        "admin_key": STAFF_KEY,
        "readiness": {
            "overall": "ready", "generatedAt": "2026-12-16T10:00:00.000Z",
            "launcher": {"version": "2.0.31", "expectedVersion": "2.0.31", "versionOk": True,
                         "platforms": ["linux-x64", "windows-x64", "darwin-arm64"], "urlChecks": url_checks},
            "modpack": {"version": "2.4.0", "mods": 221, "files": 412, "minecraft": "1.21.1",
                        "modLoader": {"type": "neoforge", "version": "21.1.77"}, "sourceAvailable": True,
                        "warnings": [f"Mod {i} sans hash publié" for i in range(6)]},
            "minecraftRuntime": {"reachable": True, "host": "play.ombrel-vale.test", "port": 25565, "latencyMs": 31},
            "harrowLink": {"reachable": True, "configured": True, "httpStatus": 200,
                           "baseUrl": "https://harrow.ombrel-vale.test"},
            "checks": {f"check-{i}": ("ok" if i % 3 else "degraded") for i in range(14)},
            "nextActions": [f"Action {i} à mener avant l'ouverture" for i in range(5)]},
        "metrics": {"totalRequests": 987654, "totalErrors": 321, "errorRate": 0.0003, "avgResponseMs": 42,
                    "activeAuthFlows": 3, "startedAt": "2026-12-15T08:00:00.000Z",
                    "routes": [{"path": f"/api/route-{i}", "count": 9000 - i, "avgMs": 10 + i, "errors": i}
                               for i in range(30)],
                    "recentErrors": [{"path": f"/api/route-{i}", "statusCode": 500, "timestamp": "2026-12-16T09:00:00Z"}
                                     for i in range(9)]},
        "refresh": [{"session": {"username": "Aube", "uuid": UUID, "accessToken": "A" * 900,
                                 "sessionToken": "S" * 64, "expires_in": 48 * 3600}}],
    }


# Each screen, in the page script's READY table with the condition that says its data is on screen.
SCREENS = ["/news", "/server", "/updates", "/settings", "/profiles", "/support", "/admin"]

PAGE_JS = r"""
const done = arguments[arguments.length - 1];
const [route, base, runs, coreUrls] = arguments;
// The page's policy forbids evaluating strings, so the conditions live here.
const READY = {
  '/news': (m, t) => t.includes('FIN DES NOTES'),
  '/server': (m, t) => t.includes('Joueur100'),
  '/updates': (m, t) => t.includes('Dernière publication serveur') || !!m.querySelector('[role=alert]'),
  '/settings': (m, t) => t.includes('Langue actuelle enregistrée par Minecraft'),
  '/profiles': (m, t) => t.includes('Nouvelle Instance'),
  '/support': (m, t) => t.includes('services sont'),
  '/admin': (m, t) => t.includes('/api/route-4') && t.includes('READY'),
};
// Screens that must show a first state before their requests have answered (the support screen draws every check
// pending, then runs them): the static side inserts that state's DOM before it replays the requests, so it is
// drawn while they run as the launcher's is, and the data's DOM after them.
const FIRST = {
  '/support': (m) => m.querySelectorAll('.connectivity-row[data-status=pending]').length === 4,
};
const marker = READY[route];
const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
// Past the frame that shows the change: a task queued from its animation frame runs once it is painted.
const painted = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
// The side bar's entries, which the switch marks for the new screen: the static side marks them the same way.
const navItems = () => [...document.querySelectorAll('.sidebar .nav-item')];
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const main = () => document.querySelector('main.main');
const has = () => !!main() && marker(main(), main().textContent);
function shown() {
  if (has()) return Promise.resolve();
  return new Promise((resolve, reject) => {
    const seen = new MutationObserver(() => { if (has()) { seen.disconnect(); clearTimeout(late); resolve(); } });
    const late = setTimeout(() => { seen.disconnect(); reject(new Error('not shown within 30 s')); }, 30000);
    seen.observe(document.body, { childList: true, subtree: true, characterData: true, attributes: true });
  });
}
// The requests of the switch, each with the ones that had ended before it started.
function requestsSince(t0, t1) {
  return performance.getEntriesByType('resource')
    .filter((e) => (e.initiatorType === 'xmlhttprequest' || e.initiatorType === 'fetch') && e.startTime >= t0
      && e.responseEnd <= t1)
    .sort((a, b) => a.startTime - b.startTime)
    .map((e) => ({ url: e.name, start: e.startTime, end: e.responseEnd }));
}
function replay(requests) {
  const sent = [];
  requests.forEach((r, i) => {
    const after = requests.slice(0, i).map((q, j) => (q.end <= r.start ? sent[j] : null)).filter(Boolean);
    sent[i] = Promise.all(after).then(() => fetch(r.url, { cache: 'no-store' }).then((a) => a.text()).catch(() => ''));
  });
  // The core's own requests are not the page's to read: the same request, its answer opaque.
  const core = coreUrls.map((url) => fetch(url, { cache: 'no-store', mode: 'no-cors' }).then((a) => a.text()).catch(() => ''));
  return Promise.all([...sent, ...core]);
}
async function toBase() {
  location.hash = '#' + base;
  while (!location.hash.startsWith('#' + base)) await frame();
  await pause(400);
  await frame();
}
(async () => {
  const switches = [], statics = [];
  let html = '', fetched = 0;
  performance.setResourceTimingBufferSize(10000);
  for (let i = 0; i <= runs; i++) {
    await toBase();
    performance.clearResourceTimings();
    let first = '';
    const firstSeen = new MutationObserver(() => {
      if (!first && FIRST[route] && main() && FIRST[route](main())) first = main().innerHTML;
    });
    firstSeen.observe(document.body, { childList: true, subtree: true, characterData: true, attributes: true });
    const t0 = performance.now();
    location.hash = '#' + route;
    await shown();
    await painted();
    const t = performance.now() - t0;
    firstSeen.disconnect();
    const requests = requestsSince(t0, t0 + t);
    fetched = requests.length;
    html = main().innerHTML;
    const marked = navItems().map((e) => e.className);
    await toBase();
    const unmarked = navItems().map((e) => e.className);
    const m = main();
    const host = m.cloneNode(false);
    const t1 = performance.now();
    if (first) {
      m.style.display = 'none';
      m.parentNode.insertBefore(host, m);
      host.innerHTML = first;
      void host.offsetHeight;
    }
    await replay(requests);
    if (!first) {
      m.style.display = 'none';
      m.parentNode.insertBefore(host, m);
    }
    host.innerHTML = html;
    navItems().forEach((e, j) => { e.className = marked[j]; });
    void host.offsetHeight;
    await painted();
    const u = performance.now() - t1;
    host.remove();
    navItems().forEach((e, j) => { e.className = unmarked[j]; });
    m.style.display = '';
    if (i > 0) { switches.push(t); statics.push(u); }
  }
  return { switches, statics, bytes: html.length, fetched };
})().then(done, (e) => done({ error: String(e) }));
"""

SANITISE_JS = r"""
const done = arguments[arguments.length - 1];
const [article, runs] = arguments;
const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
(async () => {
  const sanitise = window.__OV_TEST__.news.sanitizeNewsHtml;
  const host = document.createElement('div');
  host.style.cssText = 'position:absolute;left:-10000px;top:0;width:900px';
  document.body.append(host);
  const clean = [], plain = [];
  for (let i = 0; i <= runs; i++) {
    await frame();
    const t0 = performance.now();
    const safe = sanitise(article);
    const t = performance.now() - t0;
    await frame();
    const t1 = performance.now();
    host.innerHTML = article;
    void host.offsetHeight;
    const u = performance.now() - t1;
    host.replaceChildren();
    if (i > 0) { clean.push(t); plain.push(u); }
    if (!safe.includes('FIN DES NOTES')) throw new Error('sanitised article lost its text');
  }
  host.remove();
  return { clean, plain };
})().then(done, (e) => done({ error: String(e) }));
"""


def median(values):
    return statistics.median(values)


def script_size(dist):
    assets = os.path.join(dist, "assets")
    scripts = [os.path.join(assets, f) for f in sorted(os.listdir(assets)) if f.startswith("index-") and f.endswith(".js")]
    sizes = json.loads(subprocess.run(["node", "-e", BROTLI, *scripts], capture_output=True, text=True,
                                      check=True).stdout)
    size, budget = sum(sizes), REFERENCE["application script"]
    print(f"  application script {size} B brotli beside the budget of {budget} B: {size / budget:.2f} (target <= 1)")


def core_requests(wd, stand_in, route):
    """The requests the core makes to the stand-in during one switch (the page's carry its origin)."""
    before = len(stand_in.requests())
    out = wd._request("POST", wd._s("/execute/async"), {"script": PAGE_JS, "args": [route, "/home", 0, []]},
                      timeout=900)
    if "error" in out:
        raise SystemExit(f"{route}: {out['error']}")
    return [f"https://{e['host']}{e['path']}" for e in stand_in.requests()[before:]
            if e["method"] == "GET" and not e.get("origin")]


def sign_in_and_finish_setup(wd, origin):
    state = {"mode": "microsoft", "username": "Aube", "uuid": UUID, "accessToken": "A" * 900,
             "sessionToken": "S" * 64, "expiresAt": "2030-01-01T00:00:00.000Z", "userType": "msa"}
    out = wd.execute_async("const d = arguments[0]; const s = window.__OV_TEST__.stores;"
                           f"s.account.getState().setMicrosoft({json.dumps(state)})"
                           ".then(() => s.settings.getState().markSetupCompleted())"
                           f".then(() => localStorage.setItem('ov-admin-api-key', {json.dumps(STAFF_KEY)}))"
                           ".then(() => d('ok'), e => d(String(e)));")
    if out != "ok":
        raise SystemExit(f"sign-in for the benchmark: {out}")
    wd.navigate(origin + "/index.html")
    wait_until(lambda: (wd.execute("return location.hash") or "").startswith("#/home"), 60, "/home")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--dist", required=True)
    parser.add_argument("--origin", default="ombrel://localhost")
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--screens", default=",".join(SCREENS), help="comma-separated routes of SCREENS to time")
    opts = parser.parse_args()
    screens = opts.screens.split(",")
    unknown = set(screens) - set(SCREENS)
    if unknown:
        raise SystemExit(f"unknown screens: {', '.join(sorted(unknown))}")

    print("Application script:")
    script_size(opts.dist)

    wm = start_window_manager()
    sandbox = Sandbox()
    article = article_html(200 * 1024)
    stand_in = StandIn(sandbox, opts.origin, launcher_api(article))
    os.makedirs(os.path.join(stand_in.root, "avatars"))
    png = tiny_png()
    for i in range(1, 101):
        with open(os.path.join(stand_in.root, "avatars", f"Joueur{i:03d}.png"), "wb") as f:
            f.write(png)
    wd = WebDriver(sandbox.env(**stand_in.environment))
    try:
        wd.start(opts.binary)
        wait_until(lambda: wd.execute("return window.__OV_TEST__ !== undefined"), 60, "the page's test hooks")
        wd._request("POST", wd._s("/timeouts"), {"script": 600000})
        sign_in_and_finish_setup(wd, opts.origin)
        print(f"Screen switches beside the same DOM inserted as static HTML (medians of {opts.runs}):")
        worst = 0.0
        for route in screens:
            core = core_requests(wd, stand_in, route)
            out = wd._request("POST", wd._s("/execute/async"),
                              {"script": PAGE_JS, "args": [route, "/home", opts.runs, core]}, timeout=900)
            if "error" in out:
                raise SystemExit(f"{route}: {out['error']}")
            s, u = median(out["switches"]), median(out["statics"])
            worst = max(worst, s / u)
            ratios = sorted(a / b for a, b in zip(out["switches"], out["statics"]))
            print(f"  {route:10} switch {s:7.1f} ms   static {u:7.1f} ms   ratio {s / u:5.2f} (min {ratios[0]:.2f}, "
                  f"max {ratios[-1]:.2f})   ({out['bytes']} B of DOM, {out['fetched']} requests, {len(core)} by the core)")
        load = os.getloadavg()
        print(f"  worst ratio {worst:.2f} (target <= 1.5); load {load[0]:.1f} {load[1]:.1f} {load[2]:.1f} "
              f"on {os.cpu_count()} cores")
        out = wd._request("POST", wd._s("/execute/async"), {"script": SANITISE_JS, "args": [article, opts.runs]},
                          timeout=900)
        if "error" in out:
            raise SystemExit(f"sanitiser: {out['error']}")
        c, p = median(out["clean"]), median(out["plain"])
        print(f"News sanitiser on {len(article)} B: {c:.1f} ms beside inserting it unsanitised {p:.1f} ms: "
              f"ratio {c / p:.2f}")
    finally:
        wd.quit()
        stand_in.stop()
        sandbox.cleanup()
        wm.terminate()


if __name__ == "__main__":
    main()

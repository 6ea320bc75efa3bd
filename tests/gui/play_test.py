"""Playing in the real window: the modpack screen's verify and repair against a published, signed modpack."""

import base64
import hashlib
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Failure, StandIn, WebDriver, browse_sign_in, check, run_scenarios, wait_until  # noqa: E402
from page_test import PLAYER_UUID, body_text, click_button, hash_is, page_ready, run_async  # noqa: E402

SIGNING_KEY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "manifest", "signing_key.pem")
ACCESS = "AT-play-2e8a-secret-access"
SESSION = "ST-play-7d41-secret-session"


def sign(manifest):
    """The manifest with its Ed25519 signature over the canonical bytes (sorted keys, no white space)."""
    canonical = json.dumps(manifest, sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode()
    with tempfile.NamedTemporaryFile() as f:
        f.write(canonical)
        f.flush()
        signature = subprocess.run(["openssl", "pkeyutl", "-sign", "-rawin", "-inkey", SIGNING_KEY, "-in", f.name],
                                   check=True, capture_output=True).stdout
    return {**manifest, "signature": base64.b64encode(signature).decode()}


def publish(stand_in, version, files, name="manifest.json"):
    """Serves each file under /p/<path> and the signed manifest listing them as the launcher API's manifest."""
    listed = []
    for path, content in files.items():
        target = os.path.join(stand_in.root, "p", path)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as f:
            f.write(content)
        listed.append({"path": path, "sha256": hashlib.sha256(content).hexdigest(), "size": len(content), "url": path})
    manifest = {
        "id": "main", "slug": "ombrel", "name": "Ombrel Vale", "version": version, "channel": "stable",
        "baseUrl": "https://cdn.ombrel-vale.test/p",
        "minecraft": {"version": "1.21.1", "versionId": "1.21.1"},
        "modLoader": {"type": "neoforge", "version": "21.1.77", "versionId": "neoforge-21.1.77"},
        "java": {"major": 21},
        "server": {"host": "play.ombrel-vale-mc.test", "port": 25565, "dynamic": False},
        "launch": {"minMemoryMb": 1024, "maxMemoryMb": 2048, "versionId": "neoforge-21.1.77"},
        "pack": {"label": "Principal", "expectedModsCount": 2, "sourceAvailable": True},
        "generatedAt": "2026-01-15T10:00:00.000Z", "updatedAt": "2026-01-15T10:00:00.000Z",
        "files": listed,
    }
    with open(os.path.join(stand_in.root, name), "w", encoding="utf-8") as f:
        json.dump(sign(manifest), f, ensure_ascii=False)
    return manifest


def sign_in_to(wd, route):
    """Signs in through the stub browser, marks the setup done and opens `route`."""
    page_ready(wd)
    wait_until(lambda: hash_is(wd, "#/login"), 60, "the login screen")
    click_button(wd, "Se connecter avec Microsoft")
    wait_until(lambda: hash_is(wd, "#/wizard"), 60, "the wizard after the sign-in")
    out = run_async(wd, "await window.__OV_TEST__.stores.settings.getState().markSetupCompleted(); return 1;")
    check(out == ["ok", 1], f"setup: {out}")
    # The sign-in may still be moving the page on: the route is asked for again until it holds.
    def there():
        if hash_is(wd, route):
            return True
        wd.execute("location.hash = arguments[0]", route)
        return False

    wait_until(there, 30, route, interval=0.5)


def wait_for_text(wd, text, timeout, what):
    """Waits for `text` in the page; a timeout names what the page showed instead."""
    try:
        wait_until(lambda: text in body_text(wd), timeout, what)
    except Failure as e:
        raise Failure(f"{e}; the page shows: {body_text(wd)[-1500:]}") from None


def file_rows(wd):
    return wd.execute("return [...document.querySelectorAll('.files-table tbody tr')]"
                      ".map(r => [r.cells[0].querySelector('strong').textContent, r.cells[3].textContent])")


def signed_in_api(**extra):
    return {"status": {"online": True, "ping": 21, "players": {"online": 2, "max": 40}},
            "sign_in": {"session": {"username": "Aube", "uuid": PLAYER_UUID, "accessToken": ACCESS,
                                    "sessionToken": SESSION, "expires_in": 24 * 3600}},
            "manifest_file": "manifest.json", **extra}


MODS = {"mods/alpha-1.2.0.jar": b"alpha " * 700, "mods/beta-3.0.jar": b"beta " * 500, "config/beta.toml": b"x = 1\n"}


def scenario_modpack_repair(opts, sandbox):
    stand_in = StandIn(sandbox, opts.origin, signed_in_api())
    publish(stand_in, "1.0.0", MODS)
    browse_sign_in(sandbox, stand_in)
    wd = WebDriver(sandbox.env(**stand_in.environment))
    os.makedirs(opts.artifacts, exist_ok=True)
    try:
        wd.start(opts.binary)
        sign_in_to(wd, "#/modpack")
        wait_for_text(wd, "3 fichier(s)", 60, "the published manifest on the modpack screen")

        # The first install through the real sync, then one jar's bytes changed on disk, its size kept.
        click_button(wd, "Synchroniser")
        wait_for_text(wd, "Sync terminé · 3 téléchargés, 0 ignorés.", 60, "the sync toast")
        click_button(wd, "Fermer")
        root = run_async(wd, "return window.__OV_TEST__.stores.modpack.getState().installPath;")
        check(root[0] == "ok" and root[1], f"install path {root}")
        jar = os.path.join(root[1], "mods", "beta-3.0.jar")
        with open(jar, "rb") as f:
            check(f.read() == MODS["mods/beta-3.0.jar"], "the sync wrote other bytes")
        synced = os.stat(jar).st_mtime
        with open(jar, "wb") as f:
            f.write(b"B" * len(MODS["mods/beta-3.0.jar"]))
        # The install record trusts a file whose size and second of change it holds: the change is dated later,
        # as any change made after the sync would be.
        os.utime(jar, (synced + 10, synced + 10))

        click_button(wd, "Vérifier")
        wait_for_text(wd, "0 manquant(s) · 1 corrompu(s)", 60, "the verification's error toast")
        rows = dict(file_rows(wd))
        check(rows.get("beta") == "Modifié" and rows.get("alpha") == "OK", f"rows {rows}")
        wd.screenshot(os.path.join(opts.artifacts, "play-modpack-modified.png"))

        fetched = len(stand_in.requests("GET", "/p/mods/beta-3.0.jar"))
        click_button(wd, "Réparer")
        wait_for_text(wd, "Réparation: 1 fichier(s) restauré(s).", 120, "the repair toast")
        click_button(wd, "Fermer")
        with open(jar, "rb") as f:
            check(f.read() == MODS["mods/beta-3.0.jar"], "the repair left the changed jar")
        check(len(stand_in.requests("GET", "/p/mods/beta-3.0.jar")) == fetched + 1, "the repair did not fetch the jar once")
        check(len(stand_in.requests("GET", "/p/mods/alpha-1.2.0.jar")) == 1, "the repair fetched a sound jar")

        click_button(wd, "Vérifier")
        wait_for_text(wd, "Installation vérifiée — modpack OK.", 60, "the verification's success toast")
        check(set(dict(file_rows(wd)).values()) == {"OK"}, f"rows after the repair {file_rows(wd)}")
        wd.screenshot(os.path.join(opts.artifacts, "play-modpack-repaired.png"))
    finally:
        wd.quit()
        stand_in.stop()


SCENARIOS = {"play_modpack_repair": scenario_modpack_repair}

if __name__ == "__main__":
    sys.exit(run_scenarios(SCENARIOS))

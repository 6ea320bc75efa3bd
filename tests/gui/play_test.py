"""Playing in the real window: the modpack screen's verify and repair against a published, signed modpack, and its
install folder moved away while the launcher runs."""

import base64
import contextlib
import hashlib
import json
import os
import re
import subprocess
import sys
import tempfile
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (Failure, StandIn, WebDriver, browse_sign_in, check, main_window, run_scenarios,  # noqa: E402
                     wait_until, window_shots, wm_state)
from page_test import PLAYER_UUID, body_text, click_button, hash_is, page_ready, run_async  # noqa: E402
from screens_test import make_fake_jdk21  # noqa: E402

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


def publish(stand_in, version, files, name="manifest.json", loader=None):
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
        "modLoader": loader or {"type": "neoforge", "version": "21.1.77", "versionId": "neoforge-21.1.77"},
        "java": {"major": 21},
        "server": {"host": "play.ombrel-vale-mc.test", "port": 25565, "dynamic": False},
        "launch": {"minMemoryMb": 512, "maxMemoryMb": 768, "versionId": (loader or {}).get("versionId", "neoforge-21.1.77")},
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
    # On a busy machine the route can be there a moment before the screen's button.
    wait_until(lambda: hash_is(wd, "#/login") and "Se connecter avec Microsoft" in body_text(wd), 60,
               "the login screen")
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


def wait_for_text(wd, text, timeout, what, read=body_text):
    """Waits for `text` in the page, or in what `read` answers of it; a timeout names what it showed instead."""
    try:
        wait_until(lambda: text in read(wd), timeout, what)
    except Failure as e:
        raise Failure(f"{e}; the page shows: {read(wd)[-1500:]}") from None


def file_rows(wd):
    return wd.execute("return [...document.querySelectorAll('.files-table tbody tr')]"
                      ".map(r => [r.cells[0].querySelector('strong').textContent, r.cells[3].textContent])")


def signed_in_api(**extra):
    return {"status": {"online": True, "ping": 21, "players": {"online": 2, "max": 40}},
            "sign_in": {"session": {"username": "Aube", "uuid": PLAYER_UUID, "accessToken": ACCESS,
                                    "sessionToken": SESSION, "expires_in": 24 * 3600}},
            "manifest_file": "manifest.json", **extra}


MODS = {"mods/alpha-1.2.0.jar": b"alpha " * 700, "mods/beta-3.0.jar": b"beta " * 500, "config/beta.toml": b"x = 1\n"}


@contextlib.contextmanager
def installed_from_modpack_screen(opts, sandbox):
    """Signed in on the modpack screen, the published mods installed by its sync; yields the page, the stand-in
    and the install folder."""
    stand_in = StandIn(sandbox, opts.origin, signed_in_api())
    publish(stand_in, "1.0.0", MODS)
    browse_sign_in(sandbox, stand_in)
    wd = WebDriver(sandbox.env(**stand_in.environment))
    os.makedirs(opts.artifacts, exist_ok=True)
    try:
        wd.start(opts.binary)
        sign_in_to(wd, "#/modpack")
        wait_for_text(wd, "3 fichier(s)", 60, "the published manifest on the modpack screen")
        click_button(wd, "Synchroniser")
        wait_for_text(wd, "Sync terminé · 3 téléchargés, 0 ignorés.", 60, "the sync toast")
        click_button(wd, "Fermer")
        root = run_async(wd, "return window.__OV_TEST__.stores.modpack.getState().installPath;")
        check(root[0] == "ok" and root[1], f"install path {root}")
        yield wd, stand_in, root[1]
    finally:
        wd.quit()
        stand_in.stop()


def scenario_modpack_repair(opts, sandbox):
    with installed_from_modpack_screen(opts, sandbox) as (wd, stand_in, root):
        # One jar's bytes changed on disk after the first install, its size kept.
        jar = os.path.join(root, "mods", "beta-3.0.jar")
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
        window_shots(wd, opts, "play-modpack-modified")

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
        window_shots(wd, opts, "play-modpack-repaired")


def file_states(wd):
    return [state for _, state in file_rows(wd)]


def figures(wd):
    return wd.execute("return Object.fromEntries([...document.querySelectorAll('.stat')]"
                      ".map(s => [s.querySelector('span').textContent, s.querySelector('strong').textContent]))")


# Records the text of every toast shown from the moment it is installed.
WATCH_TOASTS = ("window.__toasts = []; new MutationObserver(() => {"
                " for (const t of document.querySelectorAll('[role=status]'))"
                "  if (!window.__toasts.includes(t.textContent)) window.__toasts.push(t.textContent);"
                "}).observe(document.body, {subtree: true, childList: true, characterData: true});")


def visit_modpack_again(wd):
    """To home and back, as the player does through the navigation."""
    wd.execute("location.hash = '#/home'")
    wait_until(lambda: hash_is(wd, "#/home") and not wd.execute("return !!document.querySelector('.files-table')"),
               30, "home")
    wd.execute("location.hash = '#/modpack'")


def scenario_install_moved(opts, sandbox):
    """The install folder moved away while the launcher runs: "Rafraîchir" and a new visit read its files missing."""
    with installed_from_modpack_screen(opts, sandbox) as (wd, _, root):
        wait_until(lambda: file_states(wd) == ["OK", "OK"], 60, "both jars installed")
        # Out of modpacks/, where the folder's resolution would find it under its new name.
        moved = os.path.join(sandbox.root, "moved-away")

        os.rename(root, moved)
        wd.execute(WATCH_TOASTS)
        click_button(wd, "Rafraîchir")
        wait_until(lambda: file_states(wd) == ["Manquant", "Manquant"], 60, "the jars read missing after Rafraîchir")
        # The config file is the player's own: the two jars are what is missing.
        wait_until(lambda: "2 manquant(s) · 0 corrompu(s)" in wd.execute("return window.__toasts"), 30,
                   "the refresh's toast")
        toasts = wd.execute("return window.__toasts")
        check(not any("Modpack à jour." in t for t in toasts), f"the refresh says the pack is up to date: {toasts}")
        shown = figures(wd)
        check(shown["Mods installés"] == "0" and shown["Manquants"] == "2", f"figures {shown}")
        window_shots(wd, opts, "play-install-moved-refresh")

        # Put back, a new visit reads it sound; moved again, the next visit reads it missing.
        os.rename(moved, root)
        visit_modpack_again(wd)
        wait_until(lambda: file_states(wd) == ["OK", "OK"], 60, "the jars sound on a visit once put back")
        os.rename(root, moved)
        visit_modpack_again(wd)
        wait_until(lambda: file_states(wd) == ["Manquant", "Manquant"], 60, "the jars read missing on a new visit")
        shown = figures(wd)
        check(shown["Mods installés"] == "0" and shown["Manquants"] == "2", f"figures {shown}")
        window_shots(wd, opts, "play-install-moved-visit")
        check(not os.path.exists(root), "a check made the install folder again")


def jar_bytes(entries):
    """A stored zip of `entries` (name -> bytes)."""
    path = tempfile.mktemp(suffix=".jar")
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
        for name, content in entries.items():
            z.writestr(name, content)
    with open(path, "rb") as f:
        data = f.read()
    os.unlink(path)
    return data


VANILLA = {"type": "vanilla", "version": "1.21.1", "versionId": "1.21.1"}


def vanilla_game(binary, directives):
    """The stand-in game as a vanilla install's files, with the directives it follows in its game folder."""
    with open(os.path.join(os.path.dirname(binary), "tests", "standin_game", "standin-game.jar"), "rb") as f:
        game = f.read()
    version = {
        "id": "1.21.1", "type": "release", "mainClass": "net.minecraft.client.main.Main",
        "assetIndex": {"id": "17"}, "assets": "17",
        "libraries": [{"name": "com.mojang:brigadier:1.2.9"}, {"name": "org.lwjgl:lwjgl:3.3.3"},
                      {"name": "org.lwjgl:lwjgl-glfw:3.3.3", "natives": {"linux": "natives-linux"}}],
        "arguments": {
            "game": ["--username", "${auth_player_name}", "--version", "${version_name}", "--gameDir",
                     "${game_directory}", "--assetsDir", "${assets_root}", "--assetIndex", "${assets_index_name}",
                     "--uuid", "${auth_uuid}", "--accessToken", "${auth_access_token}", "--userType", "${user_type}"],
            "jvm": ["-Djava.library.path=${natives_directory}", "-cp", "${classpath}"]}}
    filler = jar_bytes({"META-INF/MANIFEST.MF": b"Manifest-Version: 1.0\n"})
    return {
        "versions/1.21.1/1.21.1.json": json.dumps(version).encode(),
        "versions/1.21.1/1.21.1.jar": game,
        "libraries/com/mojang/brigadier/1.2.9/brigadier-1.2.9.jar": filler,
        "libraries/org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3.jar": filler,
        "libraries/org/lwjgl/lwjgl-glfw/3.3.3/lwjgl-glfw-3.3.3-natives-linux.jar": jar_bytes({
            "META-INF/MANIFEST.MF": b"Manifest-Version: 1.0\n",
            "linux/x64/org/lwjgl/glfw/libglfw.so": b"not really a library"}),
        "assets/indexes/17.json": b'{"objects": {}}',
        "standin-mode.txt": directives.encode(),
    }


LAUNCH_TOKEN = "a" * 40 + "." + "B" * 39


def token_route(status=200):
    body = ({"success": True, "data": {"token": LAUNCH_TOKEN, "expiresAt": "2099-01-01T00:00:00.000Z"}}
            if status == 200 else {"success": False, "error": "Session Minecraft invalide"})
    return {"path": "/api/auth/launcher-token", "method": "POST", "action": "respond", "status": status,
            "body": json.dumps(body), "headers": {"Content-Type": "application/json"}}


# Records each step the launch dialog shows, in order, from the moment it is installed.
WATCH_STEPS = ("window.__steps = []; new MutationObserver(() => {"
               " const p = document.querySelector('p[data-step]');"
               " const n = p ? Number(p.dataset.step) : null;"
               " if (n !== null && window.__steps[window.__steps.length - 1] !== n) window.__steps.push(n);"
               "}).observe(document.body, {subtree: true, childList: true, attributes: true, characterData: true});")


def launch_env(sandbox, stand_in):
    java = make_fake_jdk21(os.path.join(sandbox.root, "jdk21"))
    return java, sandbox.env(JAVA_HOME=os.path.dirname(os.path.dirname(java)), **stand_in.environment)


def scenario_first_launch(opts, sandbox):
    stand_in = StandIn(sandbox, opts.origin, signed_in_api(), routes=[token_route()])
    # The game runs until the window was seen minimised, then fails.
    game_ends = os.path.join(sandbox.root, "game-ends")
    publish(stand_in, "1.0.0", vanilla_game(opts.binary, f"await {game_ends}\nexit 1\n"), loader=VANILLA)
    browse_sign_in(sandbox, stand_in)
    _, env = launch_env(sandbox, stand_in)
    wd = WebDriver(env)
    os.makedirs(opts.artifacts, exist_ok=True)
    try:
        wd.start(opts.binary)
        sign_in_to(wd, "#/home")
        wid = wait_until(main_window, 30, "the main window")
        wait_until(lambda: wd.execute("const b = [...document.querySelectorAll('button')]"
                                      ".find(x => x.textContent.includes('Lancer le Jeu')); return !!b && !b.disabled"),
                   60, "an enabled Lancer le Jeu")
        wd.execute(WATCH_STEPS)
        click_button(wd, "Lancer le Jeu")
        wait_for_text(wd, "Minecraft est lancé.", 180, "the launched toast")
        steps = wd.execute("return window.__steps")
        check(steps and steps[0] == 0 and steps == sorted(steps) and 6 in steps, f"dialog steps {steps}")
        tokens = stand_in.requests("POST", "/api/auth/launcher-token")
        check(len(tokens) == 1, f"token requests {tokens}")
        wait_until(lambda: wm_state(wid) == "Iconic", 15, "the window minimised")
        root = run_async(wd, "return window.__OV_TEST__.stores.modpack.getState().installPath;")
        check(root[0] == "ok" and root[1], f"install path {root}")
        report = os.path.join(root[1], "standin-report.json")
        wait_until(lambda: os.path.exists(report), 30, "the stand-in game's report")
        with open(report, encoding="utf-8") as f:
            started = json.load(f)
        check(started.get("sessionTokenSha256") == hashlib.sha256(LAUNCH_TOKEN.encode()).hexdigest(),
              f"the game's report {started}")

        open(game_ends, "w").close()
        wait_until(lambda: wm_state(wid) == "Normal", 60, "the window brought back after the game's failure")
        wait_for_text(wd, "Minecraft s’est arrêté", 30, "the exit dialog")
        check("code de sortie 1" in body_text(wd), "the exit dialog names another code")
        window_shots(wd, opts, "play-first-launch-exit")
    finally:
        wd.quit()
        stand_in.stop()


def open_home_and_launch(wd, route="#/home"):
    sign_in_to(wd, route)
    wait_for_launch_enabled(wd)


def wait_for_launch_enabled(wd):
    wait_until(lambda: wd.execute("const b = [...document.querySelectorAll('button')]"
                                  ".find(x => x.textContent.includes('Lancer le Jeu')); return !!b && !b.disabled"),
               90, "an enabled Lancer le Jeu")


def last_exit(wd):
    return wd.execute("return window.__OV_TEST__.stores.gameExit.getState().lastExit")


def scenario_launch_from_cache(opts, sandbox):
    stand_in = StandIn(sandbox, opts.origin, signed_in_api(), routes=[token_route()])
    publish(stand_in, "1.0.0", vanilla_game(opts.binary, "exit 0\n"), loader=VANILLA)
    browse_sign_in(sandbox, stand_in)
    _, env = launch_env(sandbox, stand_in)
    wd = WebDriver(env)
    os.makedirs(opts.artifacts, exist_ok=True)
    try:
        wd.start(opts.binary)
        # Online first: the install and the cached manifest, and the game run to its end. The window stays up:
        # a minimised page pauses its refreshes.
        open_home_and_launch(wd)
        out = run_async(wd, "await window.__OV_TEST__.stores.settings.getState()"
                            ".patchGeneral({minimizeOnLaunch: false}); return 1;")
        check(out == ["ok", 1], f"settings: {out}")
        click_button(wd, "Lancer le Jeu")
        wait_for_text(wd, "Minecraft est lancé.", 180, "the online launch")
        wait_until(lambda: (last_exit(wd) or {}).get("success") is True, 60, "the first game's end")
        first = last_exit(wd)["pid"]

        # Then the API's manifest, status and news fail; the token route still answers.
        down = [{"path": p, "action": "respond", "status": 503, "body": '{"success":false,"error":"Indisponible"}',
                 "headers": {"Content-Type": "application/json"}} for p in ("/api/manifest", "/api/status", "/api/news")]
        stand_in.script(signed_in_api(), [token_route(), *down])
        manifests = len(stand_in.requests("GET", "/api/manifest"))
        wd.execute("location.hash = '#/settings'")
        wait_until(lambda: hash_is(wd, "#/settings"), 30, "the settings screen")
        wd.execute("location.hash = '#/home'")
        note = re.compile(r"Mode hors-ligne actif — manifest local vérifié \(.+\)\.")
        wait_until(lambda: note.search(body_text(wd)), 90, "the offline note with the cache time")
        check(len(stand_in.requests("GET", "/api/manifest")) > manifests, "the manifest was not asked again")
        window_shots(wd, opts, "play-offline-note")

        wait_for_launch_enabled(wd)
        tokens = len(stand_in.requests("POST", "/api/auth/launcher-token"))
        wd.execute(WATCH_STEPS)
        click_button(wd, "Lancer le Jeu")
        wait_until(lambda: (last_exit(wd) or {}).get("pid") not in (None, first), 180,
                   "the second game's end, launched from the cache")
        check(last_exit(wd)["success"] is True, f"the game from the cache {last_exit(wd)}")
        check(len(stand_in.requests("POST", "/api/auth/launcher-token")) == tokens + 1, "no token asked for the launch")
        steps = wd.execute("return window.__steps")
        check(6 in steps, f"dialog steps {steps}")
    finally:
        wd.quit()
        stand_in.stop()


def scenario_token_rejected(opts, sandbox):
    renewed = {"username": "Aube", "uuid": PLAYER_UUID, "accessToken": ACCESS + "-2", "sessionToken": SESSION + "-2",
               "expires_in": 24 * 3600}
    stand_in = StandIn(sandbox, opts.origin, signed_in_api(refresh=[{"session": renewed}]), routes=[token_route(401)])
    publish(stand_in, "1.0.0", vanilla_game(opts.binary, "exit 0\n"), loader=VANILLA)
    browse_sign_in(sandbox, stand_in)
    _, env = launch_env(sandbox, stand_in)
    wd = WebDriver(env)
    os.makedirs(opts.artifacts, exist_ok=True)
    try:
        wd.start(opts.binary)
        open_home_and_launch(wd)
        click_button(wd, "Lancer le Jeu")
        # The account needing a new sign-in takes the page to the login screen, which names it.
        wait_until(lambda: hash_is(wd, "#/login"), 180, "the login screen after the refused session")
        wait_for_text(wd, "Reconnexion requise", 30, "the account marked for a new sign-in")
        tokens = stand_in.requests("POST", "/api/auth/launcher-token")
        check(len(tokens) == 2, f"token requests {len(tokens)}")
        check(len(stand_in.requests("POST", "/api/auth/refresh")) == 1, "not one forced renewal")
        account = wd.execute("const a = window.__OV_TEST__.stores.account.getState();"
                             "return a.accounts.map(x => [x.requiresReauth, x.state.accessToken])")
        check(account == [[True, ""]], f"the saved account after the refusal {account}")
        check(last_exit(wd) is None, "a game ran")
        window_shots(wd, opts, "play-token-rejected")
    finally:
        wd.quit()
        stand_in.stop()


SCENARIOS = {"play_modpack_repair": scenario_modpack_repair, "play_first_launch": scenario_first_launch,
             "play_launch_from_cache": scenario_launch_from_cache, "play_token_rejected": scenario_token_rejected,
             "play_install_moved": scenario_install_moved}

if __name__ == "__main__":
    sys.exit(run_scenarios(SCENARIOS))

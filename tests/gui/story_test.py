"""What the player is told in the real window: the home sync, the states before the first install (opened directly
and from home), the advice for a refused signature, a withdrawn critical update and a read-only folder (from the
modpack screen, and from the launch with the install folder missing or already there), a cancelled sign-in
retried, a start with the servers down (the update check, and the first sync without a cached manifest), a
launch that goes on after "Annuler" closed its dialog, and the keyboard's place after the sync and crash dialogs.

    story_test.py --binary PATH --origin ombrel://localhost --artifacts DIR SCENARIO
"""

import base64
import contextlib
import json
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (Failure, StandIn, WebDriver, browse_sign_in, check, main_window, run_scenarios,  # noqa: E402
                     wait_until, window_shots, wm_state)
from page_test import (body_text, click_button, hash_is, launcher_pid, page_ready, quit_and_wait,  # noqa: E402
                       run_async)
from play_test import (MODS, VANILLA, last_exit, launch_env, publish, sign_in_to, signed_in_api,  # noqa: E402
                       token_route, vanilla_game, wait_for_launch_enabled, wait_for_text)
from update_test import SIGNING_KEY as UPDATE_KEY  # noqa: E402

NOT_INSTALLED = "Le modpack n’est pas encore installé. Synchronisez-le pour télécharger ses fichiers avant de jouer."

# Records every percentage and label the sync progress shows, from the moment it is installed.
WATCH_PROGRESS = ("window.__progress = []; new MutationObserver(() => {"
                  " for (const p of document.querySelectorAll('.sync-progress')) {"
                  "  const t = p.textContent; if (window.__progress[window.__progress.length - 1] !== t)"
                  "   window.__progress.push(t); }"
                  "}).observe(document.body, {subtree: true, childList: true, characterData: true});")


def install_path(wd):
    root = run_async(wd, "return window.__OV_TEST__.stores.modpack.getState().installPath;")
    check(root[0] == "ok" and root[1], f"install path {root}")
    return root[1]


@contextlib.contextmanager
def signed_in(opts, sandbox, route, api=None, routes=(), game=None, prepare=None):
    """The launcher signed in on `route` against a stand-in that publishes the mods, or with `game` a vanilla
    game whose script holds those directives; `prepare` edits the stand-in's files before the start."""
    stand_in = StandIn(sandbox, opts.origin, api or signed_in_api(), routes=list(routes))
    if game is None:
        publish(stand_in, "1.0.0", MODS)
    else:
        publish(stand_in, "1.0.0", vanilla_game(opts.binary, game), loader=VANILLA)
    if prepare:
        prepare(stand_in)
    browse_sign_in(sandbox, stand_in)
    env = sandbox.env(**stand_in.environment) if game is None else launch_env(sandbox, stand_in)[1]
    wd = WebDriver(env)
    try:
        wd.start(opts.binary)
        sign_in_to(wd, route)
        yield wd, stand_in
    finally:
        wd.quit()
        stand_in.stop()


def scenario_home_sync(opts, sandbox):
    with signed_in(opts, sandbox, "#/home") as (wd, stand_in):
        wait_for_text(wd, NOT_INSTALLED, 90, "home saying the modpack is not installed")
        wd.execute(WATCH_PROGRESS)
        click_button(wd, "Synchroniser")
        wait_for_text(wd, "Sync terminé · 3 téléchargés, 0 ignorés.", 120, "the sync toast")
        seen = wd.execute("return window.__progress")
        check(any("100%" in s for s in seen), f"no finished progress seen: {seen}")
        check(any(re.search(r"Téléchargement…|Finalisation…|Vérification des fichiers…", s) for s in seen),
              f"no running phase seen: {seen}")
        check("Téléchargement · Ombrel Vale · v1.0.0" in body_text(wd), "not the download dialog")
        check(len(stand_in.requests("GET", "/p/mods/alpha-1.2.0.jar")) == 1, "the jar was not fetched once")
        window_shots(wd, opts, "home-sync-done")
        click_button(wd, "Fermer")
        wait_until(lambda: NOT_INSTALLED not in body_text(wd), 60, "home ready after the sync")
        root = install_path(wd)
        for path, content in MODS.items():
            with open(os.path.join(root, path), "rb") as f:
                check(f.read() == content, f"{path} differs on disk")
        window_shots(wd, opts, "home-installed")
        # The profile cards name the published game version.
        wd.execute("location.hash = '#/profiles'")
        card = lambda: wd.execute("const c = document.querySelector('.profile-card');"  # noqa: E731
                                  "return c ? c.querySelector('.small.muted').textContent : null")
        line = wait_until(card, 30, "a profile card")
        check(line.startswith("MC 1.21.1 · "), f"the card reads {line!r}")
        window_shots(wd, opts, "profiles-game-version")


def scenario_states_before_install(opts, sandbox):
    with signed_in(opts, sandbox, "#/modpack") as (wd, _):
        wait_for_text(wd, "3 fichier(s)", 60, "the published manifest on the modpack screen")
        rows = lambda: wd.execute("return [...document.querySelectorAll('.files-table tbody tr')]"  # noqa: E731
                                  ".map(r => r.cells[3].textContent)")
        wait_until(lambda: rows() == ["Manquant", "Manquant"], 60, "both jars shown missing")
        installed = wd.execute("const s = [...document.querySelectorAll('.stat')]"
                               ".find(x => x.textContent.includes('Mods installés'));"
                               "return s && s.querySelector('strong').textContent")
        check(installed == "0", f"installed mods shown: {installed}")
        check(re.search(r"\[VER \] \[KO\] [1-9]\d* manquant", body_text(wd)), "the log has no failed check")
        window_shots(wd, opts, "modpack-before-install")
        wd.execute("location.hash = '#/home'")
        wait_for_text(wd, NOT_INSTALLED, 60, "home before the install")
        bar = wd.execute("const c = [...document.querySelectorAll('.card')]"
                         ".find(x => x.textContent.includes('Statut Modpack'));"
                         "return c.querySelector('.progress-fill').style.width")
        check(bar == "0%", f"the status bar is at {bar}")
        window_shots(wd, opts, "home-before-install")


def scenario_home_to_modpack_before_install(opts, sandbox):
    with signed_in(opts, sandbox, "#/home") as (wd, stand_in):
        wait_for_text(wd, NOT_INSTALLED, 90, "home saying the modpack is not installed")
        fetched = len(stand_in.requests("GET", "/api/manifest"))
        wd.execute("[...document.querySelectorAll('a')].find(a => a.textContent.trim() === 'Gérer le modpack').click()")
        rows = lambda: wd.execute("return [...document.querySelectorAll('.files-table tbody tr')]"  # noqa: E731
                                  ".map(r => r.cells[3].textContent)")
        wait_until(lambda: rows() == ["Manquant", "Manquant"], 60, "both jars shown missing")
        wait_until(lambda: "espace disque non sondé" not in body_text(wd), 30, "the free space")
        stats = wd.execute("return Object.fromEntries([...document.querySelectorAll('.stat')]"
                           ".map(s => [s.querySelector('span').textContent, s.querySelector('strong').textContent]))")
        check(stats["Mods installés"] == "0" and re.fullmatch(r"[1-9]\d*", stats["Manquants"]), f"figures {stats}")
        check(re.search(r"\[VER \] \[KO\] [1-9]\d* manquant", body_text(wd)), "the log has no failed check")
        check(len(stand_in.requests("GET", "/api/manifest")) == fetched, "the screen fetched the manifest again")
        # The check only read: the folder it looked at is still not there.
        check(not os.path.exists(install_path(wd)), "the check made the install folder")
        window_shots(wd, opts, "home-to-modpack-before-install")


def dialog_text(wd):
    return wd.execute("const d = document.querySelector('[role=dialog]'); return d ? d.textContent : ''") or ""


def dialog_buttons(wd):
    return wd.execute("const d = document.querySelector('[role=dialog]');"
                      "return d ? [...d.querySelectorAll('button')].map(b => b.textContent.trim()) : []") or []


def break_signature(stand_in):
    """The published manifest keeps a well-formed signature over other bytes."""
    path = os.path.join(stand_in.root, "manifest.json")
    with open(path, encoding="utf-8") as f:
        manifest = json.load(f)
    manifest["signature"] = base64.b64encode(bytes(64)).decode()
    with open(path, "w", encoding="utf-8") as f:
        json.dump(manifest, f, ensure_ascii=False)


def scenario_bad_signature(opts, sandbox):
    with signed_in(opts, sandbox, "#/home", routes=[token_route()], game="exit 0\n",
                   prepare=break_signature) as (wd, stand_in):
        wait_for_launch_enabled(wd)
        click_button(wd, "Lancer le Jeu")
        wait_until(lambda: "Manifest du modpack corrompu" in dialog_text(wd), 180, "the signature advice")
        text = dialog_text(wd)
        check("La signature du modpack est invalide." in text, text)
        check("Contactez le staff Ombrel Vale. Ne lancez pas le jeu." in text, text)
        check("Vérifiez votre connexion" not in text, f"network advice for a refused signature: {text}")
        check("Réessayer" not in dialog_buttons(wd), f"a retry is offered: {dialog_buttons(wd)}")
        check(not stand_in.requests("POST", "/api/auth/launcher-token"), "a launch token was asked")
        window_shots(wd, opts, "advice-bad-signature")
        # The same refusal met by home's sync, in the download dialog: the same advice, no word of integrity.
        click_button(wd, "Fermer")
        wait_until(lambda: not dialog_text(wd), 30, "the launch advice closed")
        click_button(wd, "Synchroniser")
        wait_until(lambda: "Contactez le staff Ombrel Vale. Ne lancez pas le jeu." in dialog_text(wd), 120,
                   "the download dialog's advice")
        text = dialog_text(wd)
        check(text.startswith("Téléchargement · ") and "La signature du modpack est invalide." in text, text)
        check("Intégrité vérifiée" not in text, f"integrity claimed over a refused signature: {text}")
        window_shots(wd, opts, "download-bad-signature")


def critical_descriptor(version, work):
    url = f"https://cdn.ombrel-vale.test/releases/Ombrel_Vale-{version}-x86_64.AppImage"
    fields = {"critical": True, "minVersion": None, "sha256": "a" * 64, "url": url, "version": version}
    with tempfile.NamedTemporaryFile(dir=work) as f:
        f.write(json.dumps(fields, sort_keys=True, separators=(",", ":")).encode())
        f.flush()
        signature = subprocess.run(["openssl", "pkeyutl", "-sign", "-rawin", "-inkey", UPDATE_KEY, "-in", f.name],
                                   check=True, capture_output=True).stdout
    return {"version": version, "url": url, "changelog": "Correctif", "size": 10, "sha256": "a" * 64,
            "critical": True, "signature": base64.b64encode(signature).decode()}


def scenario_withdrawn_critical(opts, sandbox):
    api = signed_in_api(updates=critical_descriptor("9.0.0", sandbox.root))
    with signed_in(opts, sandbox, "#/home", api=api, routes=[token_route()], game="exit 0\n") as (wd, stand_in):
        wait_for_text(wd, "Mise à jour obligatoire pour continuer à jouer.", 90, "the critical gate")
        check("Launcher v2.0.31 → v9.0.0" in body_text(wd), "home does not show the running and offered versions")
        launch_enabled = wd.execute("const b = [...document.querySelectorAll('button')]"
                                    ".find(x => x.textContent.includes('Lancer le Jeu')); return !!b && !b.disabled")
        check(not launch_enabled, "the launch is offered under a critical update")
        window_shots(wd, opts, "advice-critical-offered")

        # The server withdraws the build: the next check clears the gate and the launch starts the game.
        stand_in.script({**api, "updates": None}, [token_route()])
        out = run_async(wd, "const s = await window.__OV_TEST__.update.refresh(); return s.critical;")
        check(out == ["ok", False], f"the check after the withdrawal: {out}")
        wait_until(lambda: "Mise à jour obligatoire pour continuer à jouer." not in body_text(wd), 30, "the gate gone")
        wait_for_launch_enabled(wd)
        click_button(wd, "Lancer le Jeu")
        wait_for_text(wd, "Minecraft est lancé.", 180, "the launch after the withdrawal")
        check("Java n’a pas pu démarrer" not in body_text(wd), "a Java error was shown")
        check(len(stand_in.requests("POST", "/api/auth/launcher-token")) == 1, "no launch token was asked")


def scenario_read_only_folder(opts, sandbox):
    folder = os.path.join(sandbox.root, "read-only")
    os.makedirs(folder)
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "ro,size=1m", "tmpfs", folder], capture_output=True)
    check(mounted.returncode == 0, f"mount: {mounted.stderr}")
    try:
        with signed_in(opts, sandbox, "#/modpack") as (wd, _):
            out = run_async(wd, "await window.__OV_TEST__.stores.settings.getState()"
                                f".patchGeneral({{installRoot: {json.dumps(folder)}}}); return 1;")
            check(out == ["ok", 1], f"settings: {out}")
            run_async(wd, "window.__OV_TEST__.stores.modpack.getState().setInstallPath(null); return 1;")
            wait_for_text(wd, "3 fichier(s)", 60, "the manifest on the modpack screen")
            click_button(wd, "Synchroniser")
            expected = (f"Le dossier « {folder}/current » est en lecture seule : le launcher ne peut pas y écrire. "
                        "Choisissez un autre dossier d'installation dans Paramètres, ou rendez ce dossier accessible en "
                        "écriture. (Read-only file system (os error 30))")
            wait_until(lambda: expected in dialog_text(wd), 90, "the read-only advice in the dialog")
            # One failure, one message: the dialog holds it, no toast repeats it.
            toasts = wd.execute("return [...document.querySelectorAll('[role=status]')].map(t => t.textContent)")
            check(not any("lecture seule" in t for t in toasts), f"a toast repeats the failure: {toasts}")
            check(body_text(wd).count("lecture seule") == 1, "the failure is shown more than once")
            window_shots(wd, opts, "advice-read-only-folder")
    finally:
        subprocess.run(["umount", folder], capture_output=True)


def scenario_launch_read_only_folder(opts, sandbox, existing=False):
    """With `existing`, the install folder itself is there and read-only; otherwise the folder it goes in."""
    folder = os.path.join(sandbox.root, "read-only")
    mount_point = os.path.join(folder, "current") if existing else folder
    os.makedirs(mount_point)
    # Room enough for the launch's space check: the refusal comes from the folder, not the disk.
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "ro,size=1g", "tmpfs", mount_point],
                             capture_output=True)
    check(mounted.returncode == 0, f"mount: {mounted.stderr}")
    try:
        with signed_in(opts, sandbox, "#/home", routes=[token_route()], game="exit 0\n") as (wd, stand_in):
            out = run_async(wd, "await window.__OV_TEST__.stores.settings.getState()"
                                f".patchGeneral({{installRoot: {json.dumps(folder)}}}); return 1;")
            check(out == ["ok", 1], f"settings: {out}")
            wait_for_launch_enabled(wd)
            click_button(wd, "Lancer le Jeu")
            expected = (f"Le dossier « {folder}/current » est en lecture seule : le launcher ne peut pas y écrire. "
                        "Choisissez un autre dossier d'installation dans Paramètres, ou rendez ce dossier accessible en "
                        "écriture. (Read-only file system (os error 30))")
            wait_until(lambda: expected in dialog_text(wd), 180, "the read-only advice in the launch's error")
            text = dialog_text(wd)
            check("Synchronisation échouée" in text, text)
            check("Vérifiez votre connexion" not in text, f"network advice for a read-only folder: {text}")
            check("Réessayer" not in dialog_buttons(wd), f"a retry is offered: {dialog_buttons(wd)}")
            check(body_text(wd).count("lecture seule") == 1, "the failure is shown more than once")
            check(not stand_in.requests("POST", "/api/auth/launcher-token"), "a launch token was asked")
            window_shots(wd, opts, "launch-read-only-install" if existing else "launch-read-only-folder")
    finally:
        subprocess.run(["umount", mount_point], capture_output=True)


def scenario_login_cancel_and_retry(opts, sandbox):
    stand_in = StandIn(sandbox, opts.origin, signed_in_api())
    # The browser: the first start fails, the second opens without signing in, the third signs in.
    count = os.path.join(sandbox.root, "opens")
    opener = os.path.join(sandbox.bin, "xdg-open")
    with open(opener, "w") as f:
        f.write(f"""#!/bin/sh
printf "%s\\n" "$1" >> "{sandbox.opened}"
n=$(( $(cat "{count}" 2>/dev/null || echo 0) + 1 )); echo $n > "{count}"
[ $n -eq 1 ] && exit 3
[ $n -eq 2 ] && exit 0
curl -s -o /dev/null --cacert "{stand_in.certs}/ca.pem" \\
  --connect-to "api.ombrel-vale.test:443:127.0.0.1:{stand_in.port}" "$1"
""")
    os.chmod(opener, 0o755)
    wd = WebDriver(sandbox.env(**stand_in.environment))
    try:
        wd.start(opts.binary)
        page_ready(wd)
        wait_until(lambda: hash_is(wd, "#/login"), 60, "the login screen")
        wd.execute("window.__moves = []; for (const k of ['pushState', 'replaceState']) {"
                   " const f = history[k].bind(history);"
                   " history[k] = (s, t, u) => { window.__moves.push(String(u)); return f(s, t, u); }; }")

        click_button(wd, "Se connecter avec Microsoft")
        wait_for_text(wd, "Le navigateur ne s’est pas ouvert.", 30, "the browser failure")
        check("Navigateur ouvert." not in body_text(wd), "the browser was said open")
        window_shots(wd, opts, "login-browser-not-opened")

        click_button(wd, "Se connecter avec Microsoft")
        wait_for_text(wd, "Navigateur ouvert. Validez votre compte Microsoft puis revenez.", 30, "the opened toast")
        click_button(wd, "Annuler la connexion Microsoft")
        # The toast goes with the flow, before its own time is up.
        wait_until(lambda: "Navigateur ouvert." not in body_text(wd), 3, "the opened toast gone after the cancel")
        click_button(wd, "Se connecter avec Microsoft")
        wait_until(lambda: hash_is(wd, "#/wizard"), 60, "the wizard after the second flow")
        with open(sandbox.opened) as f:
            flows = re.findall(r"flowId=([^&\s]+)", f.read())
        check(len(flows) == 3, f"browser opens {flows}")
        cancelled, signed = flows[1], flows[2]
        check(not stand_in.requests("GET", f"/api/auth/session/{cancelled}"), "the cancelled flow kept polling")
        check(stand_in.requests("GET", f"/api/auth/session/{signed}"), "the second flow never polled")
        moves = wd.execute("return window.__moves")
        check(sum(1 for m in moves if m.endswith("#/home")) == 1, f"moves after the sign-in: {moves}")
        check("La connexion Microsoft a expiré" not in body_text(wd), "a time-out shows")
    finally:
        wd.quit()
        stand_in.stop()


NO_UPDATE = "Aucune mise à jour du launcher disponible (signature vérifiée localement)."
UNREACHABLE = "Impossible de contacter le serveur Ombrel Vale. Vérifiez votre connexion internet."
NO_OFFLINE_COPY = ("Aucun manifest signé utilisable n’est enregistré sur cet ordinateur pour jouer hors ligne : une "
                   "synchronisation en ligne est d’abord nécessaire.")


@contextlib.contextmanager
def restarted_offline(opts, sandbox, game="exit 0\n"):
    """Signs in with the servers up, ends the launcher, stops the stand-in and starts the launcher again: every
    server of the launcher is out of reach from the start."""
    stand_in = StandIn(sandbox, opts.origin, signed_in_api())
    publish(stand_in, "1.0.0", vanilla_game(opts.binary, game), loader=VANILLA)
    browse_sign_in(sandbox, stand_in)
    env = launch_env(sandbox, stand_in)[1]
    wd = WebDriver(env)
    pid = None
    try:
        wd.start(opts.binary)
        sign_in_to(wd, "#/home")
        pid = launcher_pid()
    finally:
        quit_and_wait(wd, pid)
        stand_in.stop()
    wd = WebDriver(env)
    try:
        wd.start(opts.binary)
        page_ready(wd)
        wait_until(lambda: hash_is(wd, "#/home"), 60, "home for the account kept from the first start")
        yield wd
    finally:
        wd.quit()


def scenario_servers_down_updates(opts, sandbox):
    with restarted_offline(opts, sandbox) as wd:
        wd.execute("location.hash = '#/updates'")
        wait_for_text(wd, "Vérification des mises à jour impossible", 90, "the failed update check")
        card = lambda: wd.execute("return [...document.querySelectorAll('.card')]"  # noqa: E731
                                  ".find(c => c.textContent.includes('Disponibles')).textContent")
        text = card()
        check("cette version est peut-être dépassée" in text, text)
        check("Serveur injoignable: le serveur de mise à jour" in text, f"the check's reason is missing: {text}")
        check(NO_UPDATE not in body_text(wd), "a failed check is told as no update")
        check("état inconnu (vérification impossible)" in body_text(wd), "the native updater's row")
        check(wd.execute("return document.querySelectorAll('[role=alert]').length") == 1, "more than one box")
        window_shots(wd, opts, "servers-down-updates")
        # The check asked again fails again, and says so again.
        click_button(wd, "Réessayer la vérification")
        wait_until(lambda: "Vérification des mises à jour en cours…" not in card()
                   and "Vérification des mises à jour impossible" in card(), 90, "the second check's failure")
        check(NO_UPDATE not in body_text(wd), "the retried check is told as no update")


def scenario_servers_down_first_sync(opts, sandbox):
    with signed_in(opts, sandbox, "#/home", game="exit 0\n") as (wd, stand_in):
        wait_for_launch_enabled(wd)
        click_button(wd, "Synchroniser")
        wait_for_text(wd, "Sync terminé", 120, "the online sync")
        click_button(wd, "Fermer")
        wait_until(lambda: not dialog_text(wd), 30, "the sync dialog closed")
        # The copy the sync cached is removed and the servers go down: nothing can stand in for the server.
        cached = os.path.join(sandbox.app_dir, "last-signed-manifest.json")
        check(os.path.exists(cached), "the online sync cached no manifest")
        os.remove(cached)
        stand_in.stop()

        click_button(wd, "Synchroniser")
        wait_until(lambda: f"✗ {UNREACHABLE} {NO_OFFLINE_COPY}" in dialog_text(wd), 90, "the sync dialog's failure")
        text = dialog_text(wd)
        check("Échec de la synchronisation" in text and "Intégrité vérifiée" not in text, text)
        check("Aucun manifest local signé disponible" not in text, f"the cache's text in the dialog: {text}")
        window_shots(wd, opts, "servers-down-first-sync-home")
        click_button(wd, "Fermer")
        wait_until(lambda: not dialog_text(wd), 30, "the dialog closed")

        wait_for_launch_enabled(wd)
        click_button(wd, "Lancer le Jeu")
        wait_until(lambda: "Manifest du modpack non chargé" in dialog_text(wd), 120, "the launch's failure")
        text = dialog_text(wd)
        check(f"{UNREACHABLE} {NO_OFFLINE_COPY}" in text, text)
        check("Java n’a pas pu démarrer" not in text, f"a Java failure is told: {text}")
        window_shots(wd, opts, "servers-down-first-sync-launch")
        click_button(wd, "Fermer")
        wait_until(lambda: not dialog_text(wd), 30, "the launch dialog closed")

        wd.execute("location.hash = '#/modpack'")
        wait_until(lambda: hash_is(wd, "#/modpack"), 30, "the modpack screen")
        click_button(wd, "Synchroniser")
        wait_until(lambda: f"✗ {UNREACHABLE} {NO_OFFLINE_COPY}" in dialog_text(wd), 90, "the modpack screen's failure")
        check(body_text(wd).count(NO_OFFLINE_COPY) == 1, "the failure is shown more than once")
        window_shots(wd, opts, "servers-down-first-sync-modpack")
        click_button(wd, "Fermer")

        # Home's own refresh, when the screen opens again, says the same.
        wd.execute("location.hash = '#/home'")
        wait_for_text(wd, f"{UNREACHABLE} {NO_OFFLINE_COPY}", 90, "home's failed refresh")


# Records the launch button's text and title at each change, from the moment it is installed.
WATCH_LAUNCH_BUTTON = ("window.__launch = []; new MutationObserver(() => {"
                       " const b = document.querySelector('.launch-button'); if (!b) return;"
                       " const last = window.__launch[window.__launch.length - 1];"
                       " if (!last || last[0] !== b.textContent || last[1] !== b.title)"
                       "  window.__launch.push([b.textContent, b.title]);"
                       "}).observe(document.body, {subtree: true, childList: true, attributes: true, characterData: true});")
GOES_ON = "Lancement en cours…"
IN_BACKGROUND = "Le lancement continue en arrière-plan : le jeu démarrera de lui-même à la fin ("
SYNC_HELD = "Indisponible pendant le lancement en cours, qui synchronise lui-même le modpack."


def scenario_launch_after_cancel(opts, sandbox):
    """A slow first sync: "Annuler" closes the launch dialog, home's button tells the sync's percentage as it rises
    and then the launch's steps, and the game starts at the end as it would have with the dialog open."""
    slow, held = "resourcepacks/ombrel-base.zip", "resourcepacks/ombrel-textures.zip"
    release = os.path.join(sandbox.root, "release")
    pieces = {"action": "file", "chunk": 65536, "delay_ms": 60}
    routes = [{"path": f"/p/{slow}", **pieces}, {"path": f"/p/{held}", "hold_until": release, **pieces}, token_route()]
    game_ends = os.path.join(sandbox.root, "game-ends")
    files = {**vanilla_game(opts.binary, f"await {game_ends}\nexit 0\n"), slow: bytes(range(256)) * (4 << 12),
             held: bytes(range(255, -1, -1)) * (2 << 12)}
    with signed_in(opts, sandbox, "#/home", routes=routes, game="exit 0\n",
                   prepare=lambda stand_in: publish(stand_in, "1.0.0", files, loader=VANILLA)) as (wd, stand_in):
        wid = wait_until(main_window, 30, "the main window")
        wait_for_launch_enabled(wd)
        wd.execute(WATCH_LAUNCH_BUTTON)
        click_button(wd, "Lancer le Jeu")
        wait_until(lambda: "Le lancement reprend automatiquement" in dialog_text(wd), 90, "the launch's sync")
        click_button(wd, "Annuler")
        wait_until(lambda: not dialog_text(wd), 30, "the launch dialog closed")

        button = lambda: wd.execute("const b = document.querySelector('.launch-button');"  # noqa: E731
                                    "return [b.textContent, b.title, b.disabled]")
        percent = re.compile(rf"{GOES_ON}Synchronisation (\d+)%")
        seen = lambda: [int(m[1]) for m in (percent.fullmatch(t) for t, _ in wd.execute("return window.__launch")) if m]  # noqa: E731
        wait_until(lambda: len(set(seen())) >= 2, 90, "the button's percentage rising")
        check(seen() == sorted(seen()), f"the percentage went back: {seen()}")
        text, title, disabled = button()
        check(percent.fullmatch(text) and disabled, f"the launch button reads {text!r}, disabled {disabled}")
        check(title == f"{IN_BACKGROUND}{text.removeprefix(GOES_ON)}).", f"its title reads {title!r}")
        sync_titles = wd.execute("return [...document.querySelectorAll('button')]"
                                 ".filter(b => b.textContent === 'Synchroniser').map(b => [b.title, b.disabled])")
        check(sync_titles and all(t == [SYNC_HELD, True] for t in sync_titles), f"Synchroniser {sync_titles}")
        check(not stand_in.requests("POST", "/api/auth/launcher-token"), "a launch token was asked during the sync")
        window_shots(wd, opts, "launch-after-cancel")

        open(release, "w").close()
        wait_for_text(wd, "Minecraft est lancé.", 180, "the launched toast")
        wait_until(lambda: wm_state(wid) == "Iconic", 30, "the window minimised")
        check(len(stand_in.requests("POST", "/api/auth/launcher-token")) == 1, "not one launch token")
        open(game_ends, "w").close()
        texts = [t for t, _ in wd.execute("return window.__launch")]
        last_percent = max(i for i, t in enumerate(texts) if percent.fullmatch(t))
        steps = texts[last_percent + 1:]
        check(any(t.startswith(GOES_ON) and "Synchronisation" not in t for t in steps), f"no step after the sync: {texts}")
        wait_until(lambda: button()[0] == "Lancer le Jeu", 30, "the launch button back")
        check(not dialog_text(wd), f"a dialog opened: {dialog_text(wd)!r}")
        wait_until(lambda: (last_exit(wd) or {}).get("success") is True, 90, "the game's end")


KEYS = {"Tab": "\ue004", "Enter": "\ue007", "Escape": "\ue00c", "Shift": "\ue008"}


def press(wd, *keys):
    """Presses the keys together, as the player does, through WebDriver's actions."""
    codes = [KEYS[k] for k in keys]
    steps = [{"type": "keyDown", "value": c} for c in codes] + [{"type": "keyUp", "value": c} for c in reversed(codes)]
    wd._request("POST", wd._s("/actions"), {"actions": [{"type": "key", "id": "keyboard", "actions": steps}]})


# The focused element: "body", "main" for the screen's content, else its label or its text.
FOCUSED = ("const a = document.activeElement;"
           "if (!a || a === document.body) return 'body';"
           "if (a.hasAttribute('data-main-content')) return 'main';"
           "return a.getAttribute('aria-label') || a.textContent.trim();")


def scenario_keyboard_after_dialogs(opts, sandbox):
    """The keyboard alone: Tab to "Synchroniser", Enter, the sync's end, then Escape or "Fermer"; "Lancer le Jeu" by
    Enter, a game that stops at once, its dialog closed by Escape or "Fermer". Each time the focus is back on the
    control and the next Tab goes on from it."""
    with signed_in(opts, sandbox, "#/home", routes=[token_route()], game="exit 1\n") as (wd, _):
        wait_for_launch_enabled(wd)
        wd.execute("document.activeElement && document.activeElement.blur()")
        focused = lambda: wd.execute(FOCUSED)  # noqa: E731

        def tab_to(name):
            seen = []
            for _ in range(80):
                press(wd, "Tab")
                seen.append(focused())
                if seen[-1] == name:
                    return
            raise Failure(f"no Tab reaches {name}: {seen}")

        def back_and_on(expected, what):
            """Where the focus is once the dialog has gone and where Tab then goes; Shift+Tab comes back."""
            wait_until(lambda: not dialog_text(wd), 30, f"{what}: the dialog closed")
            at = focused()
            press(wd, "Tab")
            following = focused()
            check([at, following] == expected, f"{what}: the focus is on {at}, then Tab goes to {following}")
            press(wd, "Shift", "Tab")

        def close_by(way):
            if way == "Escape":
                press(wd, "Escape")
            else:
                wd.execute("[...document.querySelectorAll('[role=dialog] .modal-footer button')]"
                           ".find(b => b.textContent === 'Fermer').focus()")
                press(wd, "Enter")

        # The first install's "Synchroniser" goes with its box once the pack is installed: the screen takes the focus.
        tab_to("Synchroniser")
        press(wd, "Enter")
        wait_until(lambda: "✓ Synchronisation terminée." in dialog_text(wd), 120, "the first sync's end")
        wait_until(lambda: NOT_INSTALLED not in body_text(wd), 60, "the box of the first install gone")
        close_by("Escape")
        back_and_on(["main", "Lancer le Jeu"], "the first sync's dialog closed by Escape")

        tab_to("Synchroniser")
        for way in ("Escape", "Fermer"):
            press(wd, "Enter")
            wait_until(lambda: "✓ Synchronisation terminée." in dialog_text(wd), 120, "the sync's end")
            close_by(way)
            back_and_on(["Synchroniser", "Support & Diagnostic"], f"the sync dialog closed by {way}")

        tab_to("Lancer le Jeu")
        for way in ("Escape", "Fermer"):
            press(wd, "Enter")
            wait_until(lambda: "Minecraft s’est arrêté" in dialog_text(wd), 180, "the crash dialog")
            if way == "Escape":
                window_shots(wd, opts, "keyboard-crash-dialog")
            close_by(way)
            back_and_on(["Lancer le Jeu", "Vérifier les fichiers"], f"the crash dialog closed by {way}")


SCENARIOS = {"play_home_sync": scenario_home_sync, "states_before_install": scenario_states_before_install,
             "advice_bad_signature": scenario_bad_signature, "advice_withdrawn_critical": scenario_withdrawn_critical,
             "advice_read_only_folder": scenario_read_only_folder,
             "home_to_modpack_before_install": scenario_home_to_modpack_before_install,
             "launch_read_only_folder": scenario_launch_read_only_folder,
             "launch_read_only_install": lambda opts, sandbox: scenario_launch_read_only_folder(opts, sandbox, True),
             "login_cancel_and_retry": scenario_login_cancel_and_retry,
             "servers_down_updates": scenario_servers_down_updates,
             "servers_down_first_sync": scenario_servers_down_first_sync,
             "launch_after_cancel": scenario_launch_after_cancel,
             "keyboard_after_dialogs": scenario_keyboard_after_dialogs}

if __name__ == "__main__":
    sys.exit(run_scenarios(SCENARIOS))

// The page in Debian's Chromium through Playwright: the test build under its policy on loopback with the fake
// doorway injected, and the component gallery's states photographed in French and English.
import { spawn } from 'node:child_process'
import { createHash, X509Certificate } from 'node:crypto'
import { existsSync, mkdirSync, mkdtempSync, readFileSync, renameSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'

import { check, fakeDoorwayScript, finish, newContext, scenario, serve, testSetup, until } from './harness.mjs'
import { GALLERY_SHOTS, manifest, offer, shotText, signedInDoorway } from './scenes.mjs'

const here = dirname(fileURLToPath(import.meta.url))
const { opts, webDir, policy, chromium } = testSetup()

const artifacts = resolve(opts.artifacts)
mkdirSync(artifacts, { recursive: true })

// The HTTPS stand-in answers the launcher API for the page's origin only; Chromium reaches it through the
// stand-in's CONNECT tunnel and accepts its certificate by its key.
async function startStandIn(pageOrigin) {
  const dir = mkdtempSync(join(tmpdir(), 'ov-web-stand-in-'))
  mkdirSync(join(dir, 'root'))
  const control = join(dir, 'control.json')
  const log = join(dir, 'requests.jsonl')
  const api = { status: { online: true, ping: 42, players: { online: 3, max: 50 }, lastChecked: '2026-01-15T10:00:00Z' } }
  const script = (extra = {}, routes = []) =>
    writeFileSync(`${control}.tmp`, JSON.stringify({ routes, launcher_api: { ...api, ...extra } })) ||
    renameSync(`${control}.tmp`, control)
  script()
  const child = spawn('/usr/bin/python3', [
    '-u', join(here, '../fixtures/https_stand_in.py'), '--cert-dir', join(dir, 'certs'),
    '--names', 'api.ombrel-vale.test,cdn.ombrel-vale.test', '--root', join(dir, 'root'), '--control', control,
    '--log', log, '--page-origin', pageOrigin, '--proxy-port', '0',
  ], { stdio: ['ignore', 'pipe', 'inherit'] })
  const ports = await new Promise((ok, fail) => {
    let text = ''
    child.stdout.on('data', (d) => {
      text += d
      const port = /PORT (\d+)/.exec(text)
      const proxy = /PROXY (\d+)/.exec(text)
      if (port && proxy) ok({ port: Number(port[1]), proxy: Number(proxy[1]) })
    })
    child.on('exit', (code) => fail(new Error(`the stand-in ended with ${code}`)))
  })
  const cert = new X509Certificate(readFileSync(join(dir, 'certs/server.pem')))
  const spki = createHash('sha256').update(cert.publicKey.export({ type: 'spki', format: 'der' })).digest('base64')
  const requests = () =>
    existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)) : []
  return { child, ...ports, spki, requests, script, root: join(dir, 'root') }
}

const app = await serve(resolve(opts.dist), policy)
const gallery = await serve(resolve(opts.gallery), policy)
const standIn = await startStandIn(`${app.origin},${gallery.origin}`)
const browser = await chromium.launch({
  executablePath: opts.chromium,
  args: ['--no-sandbox', '--disable-gpu', `--proxy-server=http://127.0.0.1:${standIn.proxy}`,
    `--ignore-certificate-errors-spki-list=${standIn.spki}`],
})

// `expected404` names the paths whose 404 the scenario expects (an unbound sign-in flow, no manifest published).
async function newPage(violations, expected404 = [], expectedErrors = []) {
  const context = await newContext(browser, { viewport: { width: 1280, height: 800 } })
  const page = await context.newPage()
  // Every console error is a fault, but for the 404s the scenario expects.
  const resource404 = 'the server responded with a status of 404'
  page.on('console', (m) => {
    if (m.type() !== 'error') return
    if (expected404.length > 0 && m.text().includes(resource404)) return
    if (expectedErrors.some((text) => m.text().includes(text))) return
    violations.push(m.text())
  })
  page.on('pageerror', (e) => violations.push(String(e)))
  page.on('response', (r) => {
    if (r.status() === 404 && !expected404.some((p) => new URL(r.url()).pathname.startsWith(p))) {
      violations.push(`404 ${r.url()}`)
    }
  })
  return { context, page }
}

await scenario('page under its policy: shell modules on first use, stores through the fake doorway', async () => {
  const violations = []
  const { context, page } = await newPage(violations)
  await page.addInitScript({ content: fakeDoorwayScript(webDir) })
  await page.addInitScript(() =>
    document.addEventListener('securitypolicyviolation', (e) => console.error(`policy: ${e.violatedDirective} ${e.blockedURI}`)),
  )
  // Records whether the animated splash (its progress bar) was ever drawn in this page load, and how full its bar
  // is each time it reads "100%".
  await page.addInitScript(() => {
    window.__sawSplash = false
    window.__fullBar = []
    new MutationObserver(() => {
      const splash = document.querySelector('.splash-progress')
      if (!splash) return
      window.__sawSplash = true
      if (!splash.textContent.includes('100%')) return
      const bar = splash.querySelector('.progress').getBoundingClientRect().width
      window.__fullBar.push(splash.querySelector('.progress-fill').getBoundingClientRect().width / bar)
    }).observe(document, { childList: true, subtree: true, characterData: true })
  })
  await page.goto(`${app.origin}/`)
  await page.waitForFunction(() => window.__OV_TEST__ !== undefined)
  const html = readFileSync(join(resolve(opts.dist), 'index.html'), 'utf8')
  check(!/core-|event-|window-|open-/.test(html), 'the page names a shell module: they must load on first use')

  // With no account the frame lands on the login screen, the launcher API's status in its tag.
  await page.getByRole('button', { name: 'Se connecter avec Microsoft' }).waitFor()
  await page.getByText('Serveur en ligne · 42 ms').waitFor()
  check(page.url().endsWith('#/login'), `landed on ${page.url()}`)
  const statusCalls = standIn.requests().filter((r) => r.path === '/api/status')
  check(statusCalls.length > 0 && statusCalls.every((r) => r.origin === app.origin), 'the status came from elsewhere')
  await page.screenshot({ path: join(artifacts, 'login-fr.png') })
  check(await page.evaluate(() => window.__sawSplash), 'the first load of the session showed no splash')
  const fullBar = await page.evaluate(() => window.__fullBar)
  check(fullBar.length > 0 && fullBar.every((r) => r > 0.97), `the splash read 100% over a bar at ${fullBar}`)
  await page.reload()
  await page.getByRole('button', { name: 'Se connecter avec Microsoft' }).waitFor()
  check(!(await page.evaluate(() => window.__sawSplash)), 'a reload in the same session showed the splash again')

  const out = await page.evaluate(async () => {
    const { stores } = window.__OV_TEST__
    const fake = window.__OV_FAKE__
    await Promise.all([stores.settings.getState().hydrate(), stores.profile.getState().hydrate(), stores.account.getState().hydrate()])
    const writesAfterHydrate = fake.callsOf('local_store_set').length
    await stores.account.getState().setMicrosoft({
      mode: 'microsoft', username: 'Aube', uuid: 'u-1', accessToken: 'AT-very-secret', sessionToken: 'ST-very-secret',
      expiresAt: '2030-01-01T00:00:00.000Z', userType: 'msa', encrypted: false,
    })
    const got = []
    const off = await window.__OV_TEST__.bridge.listenEvent('download_progress', (p) => got.push(p))
    fake.emit('download_progress', { percentage: 7 })
    off()
    fake.emit('download_progress', { percentage: 8 })
    return {
      writesAfterHydrate,
      keys: [...fake.store.keys()].sort(),
      storeText: JSON.stringify([...fake.store.entries()]),
      encrypted: fake.store.get('auth').encrypted,
      clear: stores.account.getState().state.accessToken,
      got,
    }
  })
  check(out.writesAfterHydrate === 0, `hydration wrote ${out.writesAfterHydrate} keys`)
  check(JSON.stringify(out.keys) === '["auth","ov_accounts"]', `stored keys ${out.keys}`)
  check(out.encrypted === true && !out.storeText.includes('very-secret'), 'a token reached the store in clear')
  check(out.clear === 'AT-very-secret', 'the state in memory lost its clear token')
  check(JSON.stringify(out.got) === '[{"percentage":7}]', `events ${JSON.stringify(out.got)}`)
  check(app.requests.some((p) => /\/assets\/core-.*\.js$/.test(p)), 'the shell core module was never loaded')
  check(violations.length === 0, `console errors: ${violations.join(' | ')}`)
  await context.close()
})

// A signed-in player with setup done, an update offered, and install_update_and_restart answering `install`.
function signedInWithUpdate(install) {
  const fake = window.__OV_FAKE__
  const { sealToken } = window.__OV_FAKE_LIB__
  fake.store.set('settings', { setupCompleted: true })
  const state = {
    mode: 'microsoft', username: 'Aube', uuid: 'u-1', offlineUsername: '', accessToken: sealToken('AT-1'),
    sessionToken: sealToken('ST-1'), expiresAt: '2030-01-01T00:00:00.000Z', userType: 'msa', encrypted: true,
  }
  fake.store.set('auth', state)
  fake.store.set('ov_accounts', [{ id: 'u-1', label: 'Aube', state, lastUsedAt: 1 }])
  fake.script('app:version', { value: '2.0.31' })
  fake.script('shell:open', { value: null })
  fake.script('check_for_update', { value: { available: true, version: '2.1.0', critical: false, installMode: 'automatic' } })
  fake.script('install_update_and_restart', install)
}

const INSTALLS = [
  ['hand-off', { value: { success: true, handoff: true, message: 'Paquet prêt : l’installateur système est ouvert.' } },
    'Installateur système ouvert'],
  ['refused', { value: { success: false, message: 'Signature du paquet invalide' } },
    'Mise à jour impossible: Signature du paquet invalide'],
  ['failure', { error: 'Téléchargement interrompu (os error 104)' },
    'Mise à jour impossible: Téléchargement interrompu (os error 104)'],
]

await scenario('update install from the banner through the fake doorway: hand-off, refusal, failure', async () => {
  for (const [name, install, expected] of INSTALLS) {
    const violations = []
    const { context, page } = await newPage(violations, ['/api/manifest'])
    await page.addInitScript({ content: fakeDoorwayScript(webDir) })
    await page.addInitScript(signedInWithUpdate, install)
    await page.goto(`${app.origin}/#/home`)
    // The banner above the screen; the home screen's own card offers the same install.
    const banner = page.locator('.update-banner')
    const button = banner.getByRole('button', { name: 'Installer v2.1.0 & relancer' })
    await button.waitFor()
    await button.click()
    await page.getByText(expected, { exact: false }).first().waitFor()
    const calls = await page.evaluate(() => window.__OV_FAKE__.callsOf('install_update_and_restart').length)
    check(calls === 1, `${name}: ${calls} install calls`)
    if (name === 'hand-off') {
      check(await banner.getByRole('button', { name: 'Installateur système ouvert' }).isDisabled(), 'hand-off button enabled')
    } else {
      await banner.getByRole('button', { name: 'Installer v2.1.0 & relancer' }).waitFor()
      check(await banner.getByRole('button', { name: 'Installer v2.1.0 & relancer' }).isEnabled(), `${name}: button stays busy`)
    }
    await page.screenshot({ path: join(artifacts, `update-${name}.png`) })
    check(violations.length === 0, `${name}: console errors: ${violations.join(' | ')}`)
    await context.close()
  }
})

await scenario('sign-in running: the browser opened, the flow polled at the stand-in', async () => {
  const violations = []
  const { context, page } = await newPage(violations, ['/api/auth/session/'])
  await page.addInitScript({ content: fakeDoorwayScript(webDir) })
  await page.addInitScript(() => window.__OV_FAKE__.script('shell:open', { value: null }))
  await page.goto(`${app.origin}/#/login`)
  await page.getByRole('button', { name: 'Se connecter avec Microsoft' }).click()
  await page.getByRole('button', { name: 'Annuler la connexion Microsoft' }).waitFor()
  // The cancel button shows as the flow starts; the browser opens once the shell's module has loaded.
  await page.waitForFunction(() => window.__OV_FAKE__.callsOf('shell:open').length > 0)
  const opened = await page.evaluate(() => window.__OV_FAKE__.callsOf('shell:open').map((c) => JSON.stringify(c.args)))
  check(opened.length === 1 && opened[0].includes('https://api.ombrel-vale.test/auth/microsoft?flowId='), `opened ${opened}`)
  const flow = /flowId=([^"&]+)/.exec(opened[0])[1]
  // "Session inconnue" from the stand-in is tolerated: the flow keeps polling until it ends or is cancelled.
  await until('a poll at the stand-in', () => standIn.requests().some((r) => r.path === `/api/auth/session/${flow}`))
  check(standIn.requests().some((r) => r.path === `/api/auth/session/${flow}` && r.origin === app.origin), 'no poll reached the stand-in')
  await page.screenshot({ path: join(artifacts, 'login-running-fr.png') })
  check(violations.length === 0, `console errors: ${violations.join(' | ')}`)
  await context.close()
})

await scenario('sign-in: a browser that does not open is an error, never the opened toast', async () => {
  const violations = []
  const { context, page } = await newPage(violations)
  await page.addInitScript({ content: fakeDoorwayScript(webDir) })
  await page.addInitScript(() => window.__OV_FAKE__.script('shell:open', { error: 'failed to open https://api.ombrel-vale.test/auth/microsoft' }))
  await page.goto(`${app.origin}/#/login`)
  const before = standIn.requests().length
  await page.getByRole('button', { name: 'Se connecter avec Microsoft' }).click()
  await page.getByText('Le navigateur ne s’est pas ouvert.', { exact: false }).waitFor()
  check((await page.getByText('Navigateur ouvert.', { exact: false }).count()) === 0, 'the browser was said open')
  await page.getByRole('button', { name: 'Se connecter avec Microsoft' }).waitFor()
  check(!standIn.requests().slice(before).some((r) => r.path.startsWith('/api/auth/session/')), 'a flow polled without a browser')
  await page.screenshot({ path: join(artifacts, 'login-browser-not-opened-fr.png') })
  check(violations.length === 0, `console errors: ${violations.join(' | ')}`)
  await context.close()
})

// A manifest of 81 mods (one of them Distant Horizons) and a config file, as the launcher API serves it.
const MANIFEST = manifest(80)

async function homePage(violations, query = '', { update, lang, expected404 = [], expectedErrors = [], installed, failing = {} } = {}) {
  const { context, page } = await newPage(violations, expected404, expectedErrors)
  await page.addInitScript({ content: fakeDoorwayScript(webDir) })
  await page.addInitScript(signedInDoorway, { manifest: MANIFEST, update, lang, installed })
  // Commands that fail from the first load on, with the core's text.
  await page.addInitScript((commands) => {
    for (const [key, error] of Object.entries(commands)) window.__OV_FAKE__.script(key, { error })
  }, failing)
  await page.goto(`${app.origin}/${query}#/home`)
  return { context, page }
}

const fake = (page, body, arg) => page.evaluate(body, arg)

await scenario('home and modpack screens through the stand-in and the fake doorway', async () => {
  writeFileSync(join(standIn.root, 'manifest.json'), JSON.stringify(MANIFEST))
  const news = [{ id: 'n1', title: 'Saison 3', category: 'Mise à jour', publishedAt: '2026-01-14T09:00:00Z', content: '<p>Nouvelles <b>quêtes</b> et donjons.</p>' }]
  standIn.script({ manifest_file: 'manifest.json', news })
  const violations = []
  const { context, page } = await homePage(violations)
  // Online, with the low-memory note of an automatic 4 GiB heap.
  await page.getByText('Ombrel Vale · Java 21 · 4096 Mo alloués · 82 fichiers').waitFor()
  await page.getByText('Le profil complet dispose de 4 Go.', { exact: false }).waitFor()
  await page.getByText('Serveur en ligne.', { exact: false }).first().waitFor()
  await page.getByText('Saison 3').waitFor()
  await page.screenshot({ path: join(artifacts, 'home-online-fr.png'), fullPage: true })

  // Repair while the game runs: its toast, and no repair.
  await fake(page, () => window.__OV_FAKE__.script('is_minecraft_running', { value: true }))
  await page.getByRole('button', { name: 'Réparer le jeu' }).click()
  await page.getByText('Fermez complètement le jeu avant de réparer le modpack.', { exact: false }).waitFor()
  check((await fake(page, () => window.__OV_FAKE__.callsOf('repair_modpack').length)) === 0, 'a repair ran while the game runs')
  await fake(page, () => window.__OV_FAKE__.script('is_minecraft_running', { value: false }))

  // The launch dialog held at Java detection, then during the store's sync.
  await fake(page, () => window.__OV_FAKE__.script('detect_java_runtimes', { value: { runtimes: [] }, delayMs: 600000 }))
  await page.getByRole('button', { name: 'Lancer le Jeu' }).click()
  await page.getByText('Détection du runtime Java…').waitFor()
  await page.screenshot({ path: join(artifacts, 'launch-step-fr.png') })
  await fake(page, () => window.__OV_TEST__.stores.modpack.getState().beginSync('/d/modpacks/current'))
  await page.getByText('Le lancement reprend automatiquement dès la fin de la finalisation.').waitFor()
  await page.screenshot({ path: join(artifacts, 'launch-sync-fr.png') })
  await context.close()

  // Three catalogue entries in the error dialog.
  const errors = [
    ['rate-limited', { error: 'Autorisation launcher refusée : [LAUNCHER_AUTH_RATE_LIMITED] trop de demandes' }, 'Trop de tentatives'],
    ['launch-failed', { error: 'Java a quitté avec le code 1' }, 'Lancement de Minecraft échoué'],
    ['incomplete', null, 'Modpack incomplet'],
  ]
  for (const [name, launch, title] of errors) {
    const v = []
    const { context: c, page: p } = await homePage(v)
    await p.getByText('82 fichiers').first().waitFor()
    if (launch) await fake(p, (a) => window.__OV_FAKE__.script('launch_minecraft', a), launch)
    else await fake(p, () => window.__OV_FAKE__.script('verify_modpack', { value: { valid: false, missing: ['mods/mod01-1.1.0.jar'], corrupted: [], stale: [], checkedAt: 'now' } }))
    await p.getByRole('button', { name: 'Lancer le Jeu' }).click()
    await p.getByRole('dialog', { name: title }).waitFor()
    await p.screenshot({ path: join(artifacts, `launch-error-${name}-fr.png`) })
    check(v.length === 0, `${name}: console errors: ${v.join(' | ')}`)
    await c.close()
  }

  // The modpack screen: a missing and a modified file, Distant Horizons disabled on "lowEnd", 81 rows shown as 80.
  const v2 = []
  const { context: c2, page: p2 } = await homePage(v2, '?profile=lowEnd')
  await p2.getByText('82 fichiers').first().waitFor()
  // What the screen's check of the disk answers on its visit.
  await p2.evaluate(() => {
    window.__OV_FAKE__.script('verify_modpack', {
      value: { valid: false, missing: ['mods/mod00-1.0.0.jar', 'mods/Distant_Horizons-2.1.0-a-1.20.1.jar'], corrupted: ['mods/mod01-1.1.0.jar'], stale: [], checkedAt: 'now' },
    })
    location.hash = '#/modpack'
  })
  await p2.getByText('1 fichier(s) supplémentaire(s) masqué(s).').waitFor()
  await p2.getByPlaceholder('Rechercher un mod / fichier…').fill('distant')
  await p2.getByText('Désactivé', { exact: true }).waitFor()
  await p2.getByPlaceholder('Rechercher un mod / fichier…').fill('mod0')
  await p2.getByText('Manquant', { exact: true }).first().waitFor()
  check((await p2.getByText('Manquant', { exact: true }).count()) === 1, 'missing tag')
  check((await p2.getByText('Modifié', { exact: true }).count()) === 1, 'modified tag')
  await p2.screenshot({ path: join(artifacts, 'modpack-states-fr.png'), fullPage: true })

  // A manifest already in the store: "Lancer le Jeu" still waits for the first refresh.
  standIn.script({ manifest_file: 'manifest.json' }, [{ path: '/api/manifest', action: 'stall', stall_seconds: 30 }])
  await p2.evaluate(() => (location.hash = '#/home'))
  const launch = p2.getByRole('button', { name: 'Lancer le Jeu' })
  await launch.waitFor()
  check(await launch.isDisabled(), '"Lancer le Jeu" usable before the first refresh ended')
  check((await launch.getAttribute('title')) === 'Chargement du manifest en cours…', `tooltip ${await launch.getAttribute('title')}`)
  standIn.script({ manifest_file: 'manifest.json' })
  check(violations.length === 0 && v2.length === 0, `console errors: ${[...violations, ...v2].join(' | ')}`)
  await c2.close()
})

// The keyboard alone on home: Tab to a control, Enter, the dialog's end, then Escape or its button. The focus is
// back where the player was (the screen's content when that control cannot take it) and the next Tab goes on
// from there, never to the window's buttons.
await scenario('keyboard alone: the place after the sync dialog, the crash dialog and "Annuler"', async () => {
  writeFileSync(join(standIn.root, 'manifest.json'), JSON.stringify(MANIFEST))
  standIn.script({ manifest_file: 'manifest.json' })
  const violations = []
  const { context, page } = await homePage(violations)
  await page.getByText('82 fichiers').first().waitFor()
  await fake(page, () => window.__OV_FAKE__.script('launch_minecraft', { value: { pid: 4242, logPath: '/d/logs/latest.log', gameLanguageApplied: false } }))
  const where = () => page.evaluate(() => {
    const a = document.activeElement
    if (!a || a === document.body) return 'body'
    if (a.hasAttribute('data-main-content')) return 'main'
    return a.getAttribute('aria-label') || a.textContent.trim()
  })
  const tabTo = async (name) => {
    const seen = []
    for (let i = 0; i < 80; i++) {
      await page.keyboard.press('Tab')
      seen.push(await where())
      if (seen.at(-1) === name) return
    }
    throw new Error(`no Tab reaches ${name}: ${seen.join(' → ')}`)
  }
  // Where the focus is once the dialog has gone and where Tab then goes; Shift+Tab comes back for the next round.
  const after = async (expected, what) => {
    await page.getByRole('dialog').waitFor({ state: 'detached' })
    const at = await where()
    await page.keyboard.press('Tab')
    const next = await where()
    check(at === expected[0] && next === expected[1], `${what}: the focus is on ${at}, then Tab goes to ${next}`)
    await page.keyboard.press('Shift+Tab')
  }
  const footer = (name) => page.getByRole('dialog').locator('.modal-footer').getByRole('button', { name })
  const crash = () => fake(page, () => window.__OV_FAKE__.emit('minecraft_exited', {
    pid: 4242, exitCode: 1, success: false, durationSecs: 3, logPath: '/d/logs/latest.log', crashReportPath: null, logExcerpt: null, hint: null,
  }))

  await tabTo('Synchroniser')
  for (const close of ['Escape', 'Fermer']) {
    await page.keyboard.press('Enter')
    await page.getByRole('dialog').getByText('✓ Synchronisation terminée.').waitFor()
    if (close === 'Escape') await page.keyboard.press('Escape')
    else await footer('Fermer').press('Enter')
    await after(['Synchroniser', 'Support & Diagnostic'], `the sync dialog closed by ${close}`)
  }

  await tabTo('Lancer le Jeu')
  await page.keyboard.press('Enter')
  await page.getByText('Minecraft est lancé.').first().waitFor()
  for (const close of ['Escape', 'Fermer']) {
    await crash()
    await page.getByRole('dialog', { name: 'Minecraft s’est arrêté' }).waitFor()
    if (close === 'Escape') await page.keyboard.press('Escape')
    else await footer('Fermer').press('Enter')
    await after(['Lancer le Jeu', 'Vérifier les fichiers'], `the crash dialog closed by ${close}`)
  }

  // "Annuler": the launch goes on, its button disabled, so the screen's content takes the focus.
  await fake(page, () => window.__OV_FAKE__.script('detect_java_runtimes', { value: { runtimes: [] }, delayMs: 600000 }))
  await page.keyboard.press('Enter')
  await page.getByRole('dialog').getByText('Détection du runtime Java…').waitFor()
  await footer('Annuler').press('Enter')
  await after(['main', 'Vérifier les fichiers'], '"Annuler"')
  await page.getByRole('button', { name: 'Lancement en cours… Détection du runtime Java…' }).waitFor()
  check(violations.length === 0, `console errors: ${violations.join(' | ')}`)
  await context.close()
})

const card = (page, title) => page.locator('.card', { hasText: title })
const launchButton = (page) => page.getByRole('button', { name: 'Lancer le Jeu' })

// Home and modpack states, each on a fresh page: the stand-in's launcher API, the offered update, the text
// that marks the state, then what the state must hold. `since` gives the stand-in's requests of this state.
const HOME_STATES = [
  {
    name: 'home-loading', routes: [{ path: '/api/manifest', action: 'stall', stall_seconds: 20 }],
    text: 'Chargement du manifest modpack…',
    then: async (page) => check(await launchButton(page).isDisabled(), 'launch usable while loading'),
  },
  { name: 'home-online', text: 'Ombrel Vale · Java 21 · 4096 Mo alloués · 82 fichiers' },
  {
    name: 'home-offline', api: { manifest_file: undefined }, expected404: ['/api/manifest'],
    text: 'Mode hors-ligne actif — manifest local vérifié (',
    then: async (page, since) => {
      check(since().filter((r) => r.path.startsWith('/api/manifest')).length >= 3, 'fewer than three manifest tries')
      check((await fake(page, () => window.__OV_FAKE__.callsOf('load_cached_signed_manifest').length)) === 1, 'cache not read once')
      await page.getByText('Ombrel Vale · Java 21 · 4096 Mo alloués · 82 fichiers').waitFor()
      check(await launchButton(page).isEnabled(), 'launch unusable from the cache')
    },
  },
  {
    // The servers do not answer and nothing was ever cached: a first install offline.
    name: 'home-offline-first-sync', installed: null, routes: [{ path: '/api/manifest', action: 'drop' }],
    expectedErrors: ['net::ERR_'],
    failing: { load_cached_signed_manifest: 'Aucun manifest local signé disponible: No such file or directory (os error 2)' },
    text: 'Impossible de contacter le serveur Ombrel Vale. Vérifiez votre connexion internet. Aucun manifest signé utilisable n’est enregistré sur cet ordinateur pour jouer hors ligne : une synchronisation en ligne est d’abord nécessaire.',
    then: async (page) => {
      check((await page.getByText('os error 2', { exact: false }).count()) === 0, 'the cache’s text leads')
      await page.evaluate(() => (location.hash = '#/modpack'))
      await page.locator('.error-box, .danger-box').getByText('Impossible de contacter le serveur Ombrel Vale.', { exact: false }).first().waitFor()
      check((await page.getByText('Aucun manifest local signé disponible', { exact: false }).count()) === 0, 'the cache’s text on the modpack screen')
    },
  },
  {
    name: 'home-sanction',
    api: {
      sanctions: { ban: { active: true } },
      my_sanctions: { ban: { active: true, reason: 'Client modifié', expiresAt: '2026-03-01T12:00:00Z' }, warnings: 2 },
    },
    text: 'Une sanction est active sur ce compte. Tu peux toujours lancer le jeu',
    then: async (page, since) => {
      check(since().some((r) => r.path === '/api/player/sanctions/status?player=Aube'), 'status not asked for Aube')
      await page.getByRole('button', { name: 'Voir mon dossier' }).click()
      await page.getByText('Motif : Client modifié').waitFor()
      await page.getByText('Fin prévue : ', { exact: false }).waitFor()
      await page.getByText('Avertissements : 2').waitFor()
      await page.getByText('Pour contester, contacte le staff sur Discord avec ton pseudo.').waitFor()
      check((await page.getByRole('button', { name: 'Voir mon dossier' }).count()) === 0, 'record button still shown')
      const asked = since().filter((r) => r.method === 'POST' && r.path === '/api/player/me/sanctions')
      check(asked.length === 1 && JSON.stringify(JSON.parse(asked[0].body)) === '{"uuid":"u-1","accessToken":"AT-1"}',
        `record requests ${asked.map((r) => r.body)}`)
      check(await launchButton(page).isEnabled(), 'a sanction blocked the launch')
    },
  },
  {
    name: 'home-update-automatic', update: offer('automatic'), text: 'Launcher v2.0.31 → v2.1.0',
    then: async (page) => card(page, 'Statut Modpack').getByRole('button', { name: 'Installer v2.1.0 & relancer' }).waitFor(),
  },
  {
    name: 'home-update-handoff', update: offer('package-handoff'), text: 'Le paquet est vérifié (SHA-256 et signature)',
    then: async (page) =>
      card(page, 'Statut Modpack').getByRole('button', { name: "Télécharger v2.1.0 pour l'installateur système" }).waitFor(),
  },
  {
    name: 'home-update-manual', update: offer('manual'), text: 'Launcher lancé depuis une AppImage extraite',
    then: async (page) => card(page, 'Statut Modpack').getByRole('button', { name: 'Télécharger sur le site' }).waitFor(),
  },
  {
    name: 'home-update-critical', update: offer('automatic', true),
    text: 'Mise à jour de sécurité critique — installe-la maintenant.',
    then: async (page) => {
      check(await launchButton(page).isDisabled(), 'launch usable with a critical update')
      const tip = await launchButton(page).getAttribute('title')
      check(tip === "Mise à jour obligatoire pour continuer à jouer — installez-la d'abord.", `tooltip ${tip}`)
    },
  },
  {
    name: 'home-news-failed', expected404: ['/api/news'],
    routes: [{ path: '/api/news', action: 'respond', status: 404, body: '{"success":false,"error":"Introuvable"}' }],
    text: 'Impossible de charger les patch notes depuis le serveur Ombrel Vale.',
    then: async (page) => {
      check((await page.getByText('Aucun patch note publié pour le moment.').count()) === 0, 'a failure read as no news')
      standIn.script({ manifest_file: 'manifest.json', news: [{ id: 'n1', title: 'Saison 3', category: 'Annonce', publishedAt: '2026-01-14T09:00:00Z', content: '<p>x</p>' }] })
      await card(page, 'Patch Notes').getByRole('button', { name: 'Réessayer' }).click()
      await card(page, 'Patch Notes').getByText('Saison 3').waitFor()
      check((await page.getByText('Impossible de charger les patch notes', { exact: false }).count()) === 0, 'the failure stayed')
    },
  },
  {
    name: 'home-not-installed', installed: null,
    text: 'Le modpack n’est pas encore installé. Synchronisez-le pour télécharger ses fichiers avant de jouer.',
    then: async (page) => {
      check((await card(page, 'Statut Modpack').locator('.progress-fill').getAttribute('style')).includes('width: 0%'), 'a full bar before the install')
      await page.getByTestId('home-not-installed').getByRole('button', { name: 'Synchroniser' }).click()
      await page.getByText('Sync terminé · 0 téléchargés, 82 ignorés.').waitFor()
      await page.getByRole('dialog', { name: 'Téléchargement · Ombrel Vale · v1.4.0' }).waitFor()
      const calls = await fake(page, () => window.__OV_FAKE__.callsOf('sync_modpack').length)
      check(calls === 1, `${calls} syncs`)
    },
  },
  {
    name: 'modpack-sync-failed', text: '82 fichiers',
    then: async (page) => {
      const text = 'Le disque du dossier « /d/modpacks/current » est plein. Libérez de l\'espace disque, ou choisissez un autre dossier d\'installation dans Paramètres. (No space left on device (os error 28))'
      await fake(page, (t) => window.__OV_FAKE__.script('sync_modpack', { error: t }), text)
      await page.evaluate(() => (location.hash = '#/modpack'))
      await page.getByText('En attente…', { exact: true }).waitFor()
      await page.getByRole('button', { name: 'Synchroniser', exact: true }).click()
      await page.getByRole('dialog').getByText(text, { exact: false }).waitFor()
      // The error event carries the same text: still one message on the page.
      await fake(page, (t) => window.__OV_FAKE__.emit('launcher_error', { message: t }), text)
      check((await page.getByText('est plein', { exact: false }).count()) === 1, 'the failure is shown more than once')
      check((await page.getByText('failed', { exact: true }).count()) === 0, 'a raw status word')
    },
  },
  {
    name: 'modpack-ok', text: '82 fichiers',
    then: async (page) => {
      await page.evaluate(() => (location.hash = '#/modpack'))
      await page.getByRole('button', { name: 'Vérifier', exact: true }).click()
      await page.getByText('Installation vérifiée — modpack OK.').waitFor()
      await page.getByText('[VER ] [OK] 0 manquant(s) · 0 corrompu(s)', { exact: false }).waitFor()
      for (const tag of ['Manquant', 'Modifié', 'Désactivé']) {
        check((await page.getByText(tag, { exact: true }).count()) === 0, `a row tagged ${tag}`)
      }
    },
  },
  {
    name: 'modpack-empty', api: { manifest_file: 'empty.json' }, text: '0 fichiers (0 octets).',
    then: async (page) => {
      await page.evaluate(() => (location.hash = '#/modpack'))
      await page.getByText('Le manifest ne déclare aucun fichier (pack en attente d’injection des sources).').waitFor()
      check((await page.locator('.files-table tbody tr').count()) === 0, 'rows without files')
    },
  },
]

// The screens' texts are French whatever the stored language, so one table serves both.
for (const lang of ['fr', 'en']) {
  await scenario(`home and modpack states photographed (${lang})`, async () => {
    writeFileSync(join(standIn.root, 'manifest.json'), JSON.stringify(MANIFEST))
    writeFileSync(join(standIn.root, 'empty.json'), JSON.stringify({ ...MANIFEST, files: [] }))
    for (const state of HOME_STATES) {
      standIn.script({ manifest_file: 'manifest.json', ...state.api }, state.routes)
      const start = standIn.requests().length
      const since = () => standIn.requests().slice(start)
      const v = []
      const { context, page } = await homePage(v, '', {
        update: state.update, lang, expected404: state.expected404, installed: state.installed, failing: state.failing,
        expectedErrors: state.expectedErrors,
      })
      await page.getByText('Bienvenue, Aube').waitFor()
      await page.getByText(state.text, { exact: false }).first().waitFor()
      if (state.then) await state.then(page, since)
      await page.screenshot({ path: join(artifacts, `${state.name}-${lang}.png`), fullPage: true })
      check(v.length === 0, `${state.name}: console errors: ${v.join(' | ')}`)
      await context.close()
    }
    standIn.script({ manifest_file: 'manifest.json' })
  })
}

for (const lang of ['fr', 'en']) {
  await scenario(`gallery screenshots (${lang})`, async () => {
    const violations = []
    const { context, page } = await newPage(violations)
    for (const [state, expected] of GALLERY_SHOTS) {
      await page.goto(`${gallery.origin}/?state=${state}&lang=${lang}`)
      await page.waitForFunction(() => document.documentElement.dataset.galleryReady === '1')
      await page.getByText(shotText(expected, lang), { exact: false }).first().waitFor()
      await page.screenshot({ path: join(artifacts, `${state}-${lang}.png`) })
      if (state === 'gate') {
        await page.keyboard.press('Escape')
        await page.mouse.click(5, 5)
        check(await page.getByRole('dialog', { name: 'Mise à jour obligatoire' }).isVisible(), 'the critical gate was dismissed')
      }
    }
    check(violations.length === 0, `console errors: ${violations.join(' | ')}`)
    await context.close()
  })
}

await browser.close()
standIn.child.kill()
app.server.close()
gallery.server.close()
finish()

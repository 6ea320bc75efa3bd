// The page's layout in Debian's Chromium: every screen and dialog of the page tests, at the window's size and at its
// minimum, in French and English, audited for unstyled classes, clipped or escaping controls, overlapping controls,
// toasts under the window buttons and images of no size. Each view is kept as a screenshot named after it.
import { mkdirSync, readFileSync } from 'node:fs'
import { join, resolve } from 'node:path'
import { parseArgs } from 'node:util'

import { check, fakeDoorwayScript, finish, scenario, serve, webRequire } from './harness.mjs'

const { values: opts } = parseArgs({
  options: {
    'web-dir': { type: 'string' },
    dist: { type: 'string' },
    gallery: { type: 'string' },
    'policy-file': { type: 'string' },
    artifacts: { type: 'string' },
    chromium: { type: 'string', default: '/usr/bin/chromium' },
    only: { type: 'string' },
  },
})
const webDir = resolve(opts['web-dir'])
const policy = readFileSync(opts['policy-file'], 'utf8').trim()
const { chromium } = webRequire(webDir)('playwright-core')
const artifacts = join(resolve(opts.artifacts), 'layout')
mkdirSync(artifacts, { recursive: true })
const doorway = fakeDoorwayScript(webDir)

const SIZES = [
  [1280, 800],
  [1100, 700],
]
const LANGS = ['fr', 'en']

// Runs in the page: every fault of the current view, as one line each.
function audit() {
  const faults = []
  const label = (el) => {
    const text = (el.innerText || el.getAttribute('aria-label') || el.getAttribute('title') || '').replace(/\s+/g, ' ').trim()
    const cls = typeof el.className === 'string' && el.className ? `.${el.className.trim().split(/\s+/).join('.')}` : ''
    return `<${el.tagName.toLowerCase()}${cls}>${text ? ` "${text.slice(0, 48)}"` : ''}`
  }
  const rect = (el) => el.getBoundingClientRect()
  const shown = (el) => {
    const r = rect(el)
    return r.width > 0 && r.height > 0 && getComputedStyle(el).visibility !== 'hidden'
  }
  const meet = (a, b) => ({
    left: Math.max(a.left, b.left),
    top: Math.max(a.top, b.top),
    right: Math.min(a.right, b.right),
    bottom: Math.min(a.bottom, b.bottom),
  })
  const area = (r) => Math.max(0, r.right - r.left) * Math.max(0, r.bottom - r.top)
  const overlapping = (a, b) => {
    const m = meet(a, b)
    return m.right - m.left > 1 && m.bottom - m.top > 1
  }
  // The part of an element its clipping ancestors and the window leave visible.
  const visibleRect = (el) => {
    let r = meet(rect(el), { left: 0, top: 0, right: innerWidth, bottom: innerHeight })
    for (let p = el.parentElement; p; p = p.parentElement) {
      const s = getComputedStyle(p)
      if (s.overflowX !== 'visible' || s.overflowY !== 'visible') r = meet(r, rect(p))
    }
    return r
  }

  // Classes without a rule in any of the page's style sheets.
  const known = new Set()
  const walk = (rules) => {
    for (const rule of rules) {
      if (rule.selectorText) for (const m of rule.selectorText.matchAll(/\.(-?[_a-zA-Z][\w-]*)/g)) known.add(m[1])
      if (rule.cssRules) walk(rule.cssRules)
    }
  }
  for (const sheet of document.styleSheets) {
    try {
      walk(sheet.cssRules)
    } catch {
      // a sheet from another origin: the policy refuses it anyway
    }
  }
  const unstyled = new Map()
  for (const el of document.querySelectorAll('[class]')) {
    for (const c of el.classList) if (!known.has(c) && !unstyled.has(c)) unstyled.set(c, el)
  }
  for (const [c, el] of unstyled) faults.push(`class "${c}" has no rule: ${label(el)}`)

  // With a dialog or a menu open, only its controls can be reached.
  const dialogs = [...document.querySelectorAll('[role=dialog], [role=alertdialog], [aria-modal=true], [role=menu]')].filter(shown)
  const scope = dialogs.length ? dialogs[dialogs.length - 1] : document.body
  for (const d of dialogs) {
    const r = rect(d)
    if (r.top < -1 || r.left < -1 || r.bottom > innerHeight + 1 || r.right > innerWidth + 1) {
      faults.push(`dialog ${label(d).slice(0, 60)} does not fit the window (${Math.round(r.width)}×${Math.round(r.height)} at ${Math.round(r.left)},${Math.round(r.top)})`)
    }
  }
  for (const w of document.querySelectorAll('.wizard')) {
    if (shown(w) && w.scrollHeight > w.clientHeight + 1) faults.push(`the wizard is ${w.scrollHeight} px high in a ${w.clientHeight} px window`)
  }

  // Controls and labels: text inside its box, box inside its card or dialog.
  const CONTAINERS = '.card, .modal, [role=dialog], [role=menu], .profile-card, .update-banner, .stat, .news-card, .performance-profile-option, .server-hero, .wizard, .sidebar'
  const TEXTS = 'button, a, label, [role=button], [role=menuitem], .tag, .status-pill, .badge'
  for (const el of scope.querySelectorAll(`${TEXTS}, ${CONTAINERS}`)) {
    if (!shown(el) || el.closest('.window-chrome')) continue
    if (el.matches(TEXTS)) {
      for (const box of [el, ...el.querySelectorAll('*')]) {
        if (box !== el && getComputedStyle(box).overflowX === 'visible') continue
        if (box.clientWidth > 0 && box.scrollWidth > box.clientWidth + 1) {
          faults.push(`text clipped: ${label(el)} (${box.scrollWidth} px in ${box.clientWidth} px)`)
          break
        }
        if (box === el && box.clientHeight > 0 && box.scrollHeight > box.clientHeight + 1) {
          faults.push(`text escapes its box: ${label(el)} (${box.scrollHeight} px high in ${box.clientHeight} px)`)
          break
        }
      }
    }
    const container = el.parentElement?.closest(CONTAINERS)
    if (!container || !shown(container)) continue
    let scrollX = false
    let scrollY = false
    for (let p = el.parentElement; p && p !== container.parentElement; p = p.parentElement) {
      const s = getComputedStyle(p)
      scrollX ||= s.overflowX === 'auto' || s.overflowX === 'scroll'
      scrollY ||= s.overflowY === 'auto' || s.overflowY === 'scroll'
    }
    const r = rect(el)
    const c = rect(container)
    const past = Math.max(
      scrollX ? 0 : Math.max(c.left - r.left, r.right - c.right),
      scrollY ? 0 : Math.max(c.top - r.top, r.bottom - c.bottom),
    )
    if (past > 1) faults.push(`${label(el)} passes ${label(container).slice(0, 40)} by ${Math.round(past)} px`)
  }

  // Interactive elements: none over another, none covered by something else.
  const INTERACTIVE = 'button, a[href], input:not([type=hidden]), select, textarea, [role=button], [role=menuitem], [tabindex]:not([tabindex="-1"])'
  // Toasts float over the page for a few seconds: their controls are checked against each other and the window
  // buttons, not against the page below.
  const TOASTS = 'div[style*="z-index: 9999"]'
  const controls = [...scope.querySelectorAll(INTERACTIVE)]
    .filter((el) => shown(el) && area(visibleRect(el)) > 0)
    .map((el) => ({ el, box: visibleRect(el), toast: el.closest(TOASTS) !== null }))
  for (let i = 0; i < controls.length; i++) {
    for (let j = i + 1; j < controls.length; j++) {
      const a = controls[i]
      const b = controls[j]
      if (a.el.contains(b.el) || b.el.contains(a.el) || a.toast !== b.toast) continue
      if (overlapping(a.box, b.box)) faults.push(`${label(a.el)} overlaps ${label(b.el)}`)
    }
  }
  for (const { el, box } of controls) {
    const x = (box.left + box.right) / 2
    const y = (box.top + box.bottom) / 2
    const hit = document.elementFromPoint(x, y)
    if (hit && !el.contains(hit) && !hit.contains(el) && !hit.closest('.window-chrome') && !hit.closest(TOASTS)) {
      faults.push(`${label(el)} is covered by ${label(hit)}`)
    }
  }
  for (const img of document.images) {
    if (img.complete && img.naturalWidth === 0 && getComputedStyle(img).display !== 'none') faults.push(`image not loaded: ${img.getAttribute('src')}`)
  }
  for (const img of document.querySelectorAll('img, svg, .icon')) {
    if (img.closest('svg') !== img && img.tagName.toLowerCase() !== 'img' && img.parentElement?.closest('svg')) continue
    if (!shown(img) && img.getClientRects().length > 0 && getComputedStyle(img).visibility !== 'hidden') {
      const r = rect(img)
      const host = img.closest('button, a, [class]')
      faults.push(`image of no size (${Math.round(r.width)}×${Math.round(r.height)}) in ${host ? label(host) : 'the page'}`)
    }
  }

  // Toasts and banners clear of the window buttons.
  const chrome = document.querySelector('.window-chrome')
  if (chrome && shown(chrome)) {
    const buttons = rect(chrome)
    for (const el of document.querySelectorAll('.update-banner, [role=status], [role=alert]')) {
      if (el.closest('.window-chrome') || !shown(el)) continue
      // A toast is judged by its area's resting place (top 56 px), not by its bar while it enters: on a busy
      // machine the bar is still sliding in when the view is measured.
      const boxes = el.hasAttribute('aria-live') ? [el.closest(TOASTS) ?? el] : [el]
      if (boxes.some((b) => overlapping(visibleRect(b), buttons))) faults.push(`${label(el).slice(0, 60)} is under the window buttons`)
    }
  }

  // Nothing wider than its screen.
  for (const el of document.querySelectorAll('.scroll, .modal-body, body')) {
    if (shown(el) && el.scrollWidth > el.clientWidth + 1) faults.push(`${label(el).slice(0, 30)} is ${el.scrollWidth - el.clientWidth} px wider than the window`)
  }
  return [...new Set(faults)]
}

// The launcher API as the app's screens call it.
const MODS = Array.from({ length: 40 }, (_, i) => ({ path: `mods/mod${String(i).padStart(2, '0')}-1.${i}.0.jar`, size: 1024 * (i + 1) }))
const MANIFEST = {
  id: 'ombrel', slug: 'ombrel', name: 'Ombrel Vale', version: '1.4.0', pack: { sourceAvailable: true },
  java: { major: 21 }, minecraft: { version: '1.20.1' }, modLoader: { type: 'neoforge', version: '47.1.3' },
  launch: { minMemoryMb: 4096, maxMemoryMb: 8192 },
  files: [...MODS, { path: 'mods/Distant_Horizons-2.1.0-a-1.20.1.jar', size: 4096 }, { path: 'config/a.toml', size: 10 }],
}
const NEWS = [
  { id: 'n1', title: 'Saison 3 : la Citadelle', category: 'annonce', author: 'Staff Ombrel', publishedAt: '2026-01-15T10:30:00Z', pinned: true, content: '<p>La saison 3 ouvre ses portes avec une nouvelle citadelle et des quêtes inédites pour tout le royaume.</p>' },
  { id: 'n2', title: 'Correctifs 2.4.1', category: 'correctif', author: 'Aube', publishedAt: '2026-01-10T18:00:00Z', content: '<p>Stabilité du chargement des chunks et correction des crashs au démarrage.</p>' },
]

const READINESS = {
  overall: 'ready', generatedAt: '2026-01-15T10:00:00Z',
  launcher: { version: '2.0.31', expectedVersion: '2.0.31', versionOk: true, platforms: ['linux-x64', 'windows-x64'], urlChecks: { 'linux-x64': { ok: true, contentLength: 98123456 }, 'windows-x64': { ok: false, error: 'HTTP 404' } } },
  modpack: { version: '2.4.0', mods: 182, files: 1460, minecraft: '1.20.1', modLoader: { type: 'neoforge', version: '21.1.77' }, sourceAvailable: true, warnings: ['2 mods sans hash publié'] },
  minecraftRuntime: { reachable: true, host: 'play.ombrel-vale-mc.test', port: 25565, latencyMs: 18 },
  harrowLink: { reachable: false, configured: true, httpStatus: 502, baseUrl: 'https://link.ombrel-vale.test', error: 'Bad gateway' },
  checks: { manifest: 'ok', bundle: 'ok', bridge: 'degraded', runtime: 'ok' },
  nextActions: ['Redémarrer HarrowLink'],
}
const METRICS = {
  totalRequests: 48210, totalErrors: 312, errorRate: 0.0065, avgResponseMs: 41, activeAuthFlows: 3, startedAt: '2026-01-14T06:00:00Z',
  routes: ['/api/manifest', '/api/status', '/api/news', '/health', '/api/auth/refresh'].map((path, i) => ({ path, count: 9000 - i * 1000, avgMs: 20 + i * 3, errors: i })),
  recentErrors: Array.from({ length: 5 }, (_, i) => ({ path: `/api/route-${i + 1}`, statusCode: 500 + (i % 4), timestamp: `2026-01-15T09:5${i}:00Z` })),
}
const PLAYERS = Array.from({ length: 12 }, (_, i) => `Joueur${i + 1}`)

// `manifest` null answers 404 (the app falls back on its cache), undefined answers 500 (the gallery's failing route).
function launcherApi(api) {
  return async (route) => {
    const request = route.request()
    const url = new URL(request.url())
    const headers = {
      'Access-Control-Allow-Origin': request.headers().origin ?? '*',
      'Access-Control-Allow-Headers': 'Authorization, Content-Type',
      'Access-Control-Allow-Methods': 'GET, POST, OPTIONS',
      'Content-Type': 'application/json',
    }
    if (request.method() === 'OPTIONS') return route.fulfill({ status: 204, headers })
    const answer = (status, body) => route.fulfill({ status, headers, body: JSON.stringify(body) })
    const ok = (data) => answer(200, { success: true, data })
    switch (url.pathname) {
      case '/api/status':
        return ok({ online: true, ping: 23, version: '1.20.1', motd: 'Bienvenue en Ombrel Vale', players: { online: PLAYERS.length, max: 80, list: PLAYERS, details: [] }, lastChecked: '2026-01-15T10:00:00Z' })
      case '/api/manifest':
        if (api.manifest === undefined) return answer(500, { success: false, error: 'Erreur interne' })
        return api.manifest ? ok(api.manifest) : answer(404, { success: false, error: 'Manifest indisponible' })
      case '/api/admin/metrics/readiness':
      case '/api/admin/metrics':
        if (request.headers().authorization !== 'staff-key') return answer(401, { success: false, error: 'Clé admin invalide' })
        return route.fulfill({ status: 200, headers, body: JSON.stringify({ data: url.pathname.endsWith('readiness') ? READINESS : METRICS }) })
      case '/api/news':
        return ok(NEWS)
      case '/api/updates':
        return ok({ version: '2.0.31', changelog: 'Correctifs de stabilité' })
      case '/health':
        return ok({ checks: { api: 'ok' } })
      case '/api/player/sanctions/status':
        return ok(api.sanctions ?? { ban: { active: false } })
      case '/api/player/me/sanctions':
        return ok(api.mySanctions ?? { ban: { active: false }, warnings: 0 })
      case '/api/auth/logout':
        return ok(null)
      default:
        return answer(404, { success: false, error: 'Session inconnue' })
    }
  }
}

// Signed in with setup done, an 8 GiB machine with 4 cores; `update` is the launcher update offered.
function appDoorway({ manifest, update, lang, setupCompleted }) {
  localStorage.setItem('i18nextLng', lang)
  sessionStorage.setItem('ov-splash-shown', '1')
  const fake = window.__OV_FAKE__
  const { sealToken } = window.__OV_FAKE_LIB__
  fake.store.set('settings', { setupCompleted, legalAcceptedVersion: setupCompleted ? '1.0' : undefined })
  const state = {
    mode: 'microsoft', username: 'Aube', uuid: 'u-1', offlineUsername: '', accessToken: sealToken('AT-1'),
    sessionToken: sealToken('ST-1'), expiresAt: '2030-01-01T00:00:00.000Z', userType: 'msa', encrypted: true,
  }
  fake.store.set('auth', state)
  fake.store.set('ov_accounts', [
    { id: 'u-1', label: 'Aube', state, lastUsedAt: 2 },
    { id: 'u-2', label: 'Brume', state: { ...state, username: 'Brume', uuid: 'u-2' }, lastUsedAt: 1, requiresReauth: true },
  ])
  fake.store.set('profiles', {
    profiles: [
      { id: 'default', name: 'Profil principal', gameDir: '', jvmArgs: [], minecraftArgs: [], createdAt: '2026-01-01T00:00:00Z', lastUsedAt: '2026-01-14T20:00:00Z' },
      { id: 'profile-2', name: 'Shaders', gameDir: '/home/joueur/jeux/ombrel', minMemoryMb: 4096, maxMemoryMb: 8192, jvmArgs: ['-XX:+AlwaysPreTouch'], minecraftArgs: [], createdAt: '2026-01-02T00:00:00Z' },
    ],
    selectedProfileId: 'profile-2',
  })
  const jdk = { path: '/jdk21/bin/java', version: '21.0.4', major: 21, architecture: 'x64', exists: true, compatibleArchitecture: true, source: 'system', recommended: true }
  const answers = {
    'app:version': '2.0.31',
    'shell:open': null,
    check_for_update: update,
    detect_platform: { os: 'linux', arch: 'x64', platform: 'linux-x64', version: '12', name: 'Debian', runningUnderRosetta: false },
    app_paths: { appDataDir: '/home/joueur/.local/share/fr.falkrest.ombrel-vale', cacheDir: '/d/c', modpacksDir: '/d/modpacks', profilesDir: '/d/p', logsDir: '/d/logs', javaDir: '/d/java' },
    get_detailed_system_info: { totalRamMb: 8192, availableRamMb: 5120, cpuCores: 4, cpuName: 'AMD EPYC 7763 64-Core Processor' },
    system_info: { totalMemoryMb: 8192, availableMemoryMb: 5120, cpuCount: 4, cpuName: 'AMD EPYC 7763 64-Core Processor', osName: 'Debian GNU/Linux', osVersion: '12' },
    resolve_modpack_install_path: '/d/modpacks/current',
    installed_modpack_version: { version: '1.4.0', requiresSync: false },
    check_disk_space: 50 * 1024 ** 3,
    is_minecraft_running: false,
    detect_java_runtimes: { runtimes: [jdk] },
    detect_game_language: 'fr_fr',
    sync_modpack: { installedPath: '/d/modpacks/current', downloadedFiles: 0, skippedFiles: 42, removedFiles: 0 },
    verify_modpack: { valid: true, missing: [], corrupted: [], stale: [], checkedAt: 'now' },
    load_cached_signed_manifest: { manifest, manifestRaw: JSON.stringify(manifest), platform: 'linux-x64', cachedAt: '2026-01-15T10:00:00Z' },
    generate_support_report: { zipPath: '/tmp/ombrel-support-20260115-101500.zip', fileCount: 12, totalSizeBytes: 1536, includesLauncherLogs: true, includesMinecraftLogs: true, includesCrashReports: false, includesSystemInfo: true },
    set_discord_presence_launching: null,
    clear_discord_presence: null,
  }
  for (const [key, value] of Object.entries(answers)) fake.script(key, { value })
}

const fake = (page, body, arg) => page.evaluate(body, arg)
const text = (page, t) => page.getByText(t, { exact: false }).first().waitFor({ timeout: 60000 })
const offer = (installMode, critical = false) => ({ available: true, version: '2.1.0', critical, installMode })

// The app's views: the route, the launcher API and update, then what brings the view up.
const APP = [
  { name: 'login', signedIn: false, route: '#/login', ready: (p) => text(p, 'Se connecter avec Microsoft') },
  {
    name: 'login-running', signedIn: false, route: '#/login',
    ready: async (p) => {
      await p.getByRole('button', { name: 'Se connecter avec Microsoft' }).click()
      await p.getByRole('button', { name: 'Annuler la connexion Microsoft' }).waitFor({ timeout: 10000 })
      // The toast follows the browser's opening: audited once it is there, so its entry settles first.
      await p.getByText('Navigateur ouvert.', { exact: false }).first().waitFor({ timeout: 10000 })
    },
  },
  { name: 'home', ready: (p) => text(p, '42 fichiers') },
  {
    name: 'home-account-menu',
    ready: async (p) => {
      await text(p, '42 fichiers')
      await p.locator('.sidebar-footer button[aria-expanded]').click()
      await p.getByRole('menu').waitFor()
    },
  },
  { name: 'home-offline', api: { manifest: null }, ready: (p) => text(p, 'Mode hors-ligne actif') },
  {
    name: 'home-sanction',
    api: { sanctions: { ban: { active: true } }, mySanctions: { ban: { active: true, reason: 'Client modifié', expiresAt: '2026-03-01T12:00:00Z' }, warnings: 2 } },
    ready: async (p) => {
      await p.getByRole('button', { name: 'Voir mon dossier' }).click()
      await text(p, 'Motif : Client modifié')
    },
  },
  { name: 'home-update', update: offer('automatic'), ready: (p) => p.locator('.update-banner').waitFor({ timeout: 60000 }) },
  { name: 'home-update-critical', update: offer('automatic', true), ready: (p) => p.getByRole('dialog').first().waitFor({ timeout: 60000 }) },
  {
    name: 'home-toast',
    ready: async (p) => {
      await text(p, '42 fichiers')
      await fake(p, () => window.__OV_FAKE__.script('is_minecraft_running', { value: true }))
      await p.getByRole('button', { name: 'Réparer le jeu' }).click()
      await text(p, 'Fermez complètement le jeu avant de réparer le modpack.')
    },
  },
  {
    name: 'launch-step',
    ready: async (p) => {
      await text(p, '42 fichiers')
      await fake(p, () => window.__OV_FAKE__.script('detect_java_runtimes', { value: { runtimes: [] }, delayMs: 600000 }))
      await p.getByRole('button', { name: 'Lancer le Jeu' }).click()
      await text(p, 'Détection du runtime Java…')
    },
  },
  {
    name: 'launch-error',
    ready: async (p) => {
      await text(p, '42 fichiers')
      await fake(p, () => window.__OV_FAKE__.script('launch_minecraft', { error: 'Java a quitté avec le code 1' }))
      await p.getByRole('button', { name: 'Lancer le Jeu' }).click()
      await p.getByRole('dialog', { name: 'Lancement de Minecraft échoué' }).waitFor({ timeout: 60000 })
    },
  },
  {
    name: 'modpack',
    ready: async (p) => {
      await text(p, '42 fichiers')
      await p.evaluate(() => {
        window.__OV_TEST__.stores.modpack.getState().setVerification({ valid: false, missing: ['mods/mod00-1.0.0.jar'], corrupted: ['mods/mod01-1.1.0.jar'], stale: [], checkedAt: 'now' })
        location.hash = '#/modpack'
      })
      await text(p, 'Manquant')
    },
  },
  { name: 'server', route: '#/server', ready: (p) => text(p, 'Joueur12') },
  { name: 'news', route: '#/news', ready: (p) => text(p, 'Saison 3 : la Citadelle') },
  { name: 'settings', route: '#/settings', ready: (p) => text(p, 'Mode PC peu puissant') },
  { name: 'profiles', route: '#/profiles', ready: (p) => text(p, 'Shaders') },
  { name: 'updates', route: '#/updates', ready: (p) => text(p, 'v2.0.31') },
  { name: 'support', route: '#/support', ready: (p) => text(p, 'Générer un rapport de support') },
  { name: 'admin', route: '#/admin', ready: (p) => p.getByPlaceholder('API key backend').waitFor({ timeout: 60000 }) },
  { name: 'wizard', setupCompleted: false, route: '#/wizard', ready: (p) => text(p, 'Conditions') },
]

async function wizardToRam(page) {
  await page.getByLabel('Conditions').check()
  await page.getByLabel('Âge').check()
  for (const title of ['Langue', 'Java Runtime', 'Mémoire RAM']) {
    await page.getByRole('button', { name: 'Continuer →' }).click()
    await page.getByText(title, { exact: true }).waitFor()
  }
}

// The gallery's states as the page tests open them: the state, then the text it waits for.
const GALLERY = [
  ['loading', 'Préparation du launcher…'],
  ['recovery', 'Réessayer de charger mes données'],
  ['download-idle', { fr: 'Préparation…', en: 'Preparing…' }],
  ['download-running', { fr: 'Téléchargement…', en: 'Downloading…' }],
  ['download-failed', { fr: 'Échec de la synchronisation', en: 'Sync failed' }],
  ['phase-downloading', { fr: '6.4 Mo/s · ~13 min restantes', en: '6.4 MB/s · ~13 min left' }],
  ['phase-failed', { fr: 'Échec de la synchronisation', en: 'Sync failed' }],
  ['banner-automatic', 'Installer v2.1.0 & relancer'],
  ['banner-handoff', "Télécharger v2.1.0 pour l'installateur système"],
  ['banner-manual', 'Télécharger sur le site'],
  ['banner-critical', 'Mise à jour obligatoire'],
  ['gate', 'Clique sur « Installer »'],
  ['gate-manual', 'AppImage extraite'],
  ['exit-graphics', { fr: 'Le jeu s’est arrêté après 12 min 34 s (code de sortie 1).', en: 'The game stopped after 12 min 34 s (exit code 1).' }],
  ['exit-memory', { fr: 'arrêté par le système', en: 'terminated by the system' }],
  ['login-empty', 'Se connecter avec Microsoft'],
  ['login-saved', 'Coffre indisponible · Réessayer'],
  ['screen-news', 'Saison 3 : la Citadelle'],
  ['screen-server', 'Joueur12'],
  ['screen-settings', { fr: 'Mode PC peu puissant', en: 'Low-spec PC mode' }],
  ['screen-settings-lowend', { fr: 'S’applique au prochain lancement, puis à chaque démarrage', en: 'Applies on the next launch, then on every startup' }],
  ['screen-profiles', 'Configuration · Shaders'],
  ['screen-wizard-privacy', 'Vous devez accepter les conditions et confirmer votre âge pour continuer.'],
  ['screen-support', '⚠️ Un ou plusieurs services sont indisponibles.'],
  ['screen-updates', 'Dernière publication serveur: launcher v2.0.31 · Correctifs de stabilité'],
  ['screen-updates-critical', 'Cette version (v2.1.0) est requise pour continuer à utiliser le launcher.'],
  ['screen-admin', 'READY'],
  ['screen-admin-empty', 'Renseigne la clé admin puis lance une vérification.'],
].map(([state, expected]) => ({ name: state, state, ready: (p, lang) => text(p, typeof expected === 'string' ? expected : expected[lang]) }))
GALLERY.push(
  {
    name: 'screen-support-report', state: 'screen-support',
    ready: async (p) => {
      await text(p, '⚠️ Un ou plusieurs services sont indisponibles.')
      await p.getByRole('button', { name: 'Générer un rapport de support' }).click()
      await text(p, 'Taille: 1.5 Ko')
    },
  },
  { name: 'screen-wizard-4gb', state: 'screen-wizard', ready: async (p) => { await wizardToRam(p); await text(p, 'Conseillé pour cette machine.') } },
  {
    name: 'screen-profiles-undo', state: 'screen-profiles',
    ready: async (p) => {
      await p.getByRole('button', { name: 'Shaders' }).getByText('Supprimer').click()
      await text(p, 'supprimé.')
    },
  },
)

const browser = await chromium.launch({ executablePath: opts.chromium, args: ['--no-sandbox', '--disable-gpu'] })
const app = await serve(resolve(opts.dist), policy)
const gallery = await serve(resolve(opts.gallery), policy)

// Waits for the images and until no entry animation or transition (the endless ones aside) runs, so boxes are
// measured where they rest; a transition can start from the frame after another ends.
const settle = (page) =>
  page.evaluate(async () => {
    const frame = () => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)))
    await Promise.race([Promise.all([...document.images].map((i) => i.decode().catch(() => {}))), new Promise((ok) => setTimeout(ok, 5000))])
    const deadline = performance.now() + 10000
    for (;;) {
      await frame()
      const moving = document.getAnimations().filter((a) => a.playState === 'running' && Number.isFinite(a.effect?.getComputedTiming().endTime))
      if (moving.length === 0 || performance.now() > deadline) return
      await Promise.race([Promise.all(moving.map((a) => a.finished.catch(() => {}))), new Promise((ok) => setTimeout(ok, 2000))])
    }
  })

async function view(kind, scene, lang, [width, height]) {
  const context = await browser.newContext({ viewport: { width, height } })
  await context.route(/^https:\/\//, launcherApi(kind === 'app' ? { manifest: MANIFEST, ...scene.api } : {}))
  const page = await context.newPage()
  await page.addInitScript({ content: doorway })
  try {
    if (kind === 'app') {
      const signedIn = scene.signedIn !== false
      if (signedIn) {
        await page.addInitScript(appDoorway, {
          manifest: MANIFEST, update: scene.update ?? { available: false }, lang, setupCompleted: scene.setupCompleted ?? true,
        })
      } else {
        await page.addInitScript((l) => {
          localStorage.setItem('i18nextLng', l)
          sessionStorage.setItem('ov-splash-shown', '1')
          window.__OV_FAKE__.script('shell:open', { value: null })
        }, lang)
      }
      // A screen is reached from home, as a player does; the wizard and login are where the page lands.
      const fromHome = signedIn && scene.setupCompleted !== false
      await page.goto(`${app.origin}/${fromHome ? '#/home' : scene.route}`)
      if (fromHome && scene.route) {
        await text(page, 'Bienvenue, Aube')
        await page.evaluate((r) => (location.hash = r), scene.route)
      }
    } else {
      await page.goto(`${gallery.origin}/?state=${scene.state}&lang=${lang}`)
      await page.waitForFunction(() => document.documentElement.dataset.galleryReady === '1')
    }
    await scene.ready(page, lang)
    await settle(page)
    const shot = `${kind}-${scene.name}-${lang}-${width}x${height}`
    await page.screenshot({ path: join(artifacts, `${shot}.png`) })
    let faults = await page.evaluate(audit)
    // A box still on its way (a toast entering on a busy machine) is measured again once it rests: only what
    // stays wrong is a fault.
    if (faults.length > 0) {
      await page.waitForTimeout(1500)
      await settle(page)
      const again = new Set(await page.evaluate(audit))
      faults = faults.filter((f) => again.has(f))
    }
    // A screen longer than the window is audited and photographed again at its end.
    const longer = await page.evaluate(() => {
      const scroller = [...document.querySelectorAll('.scroll')].find((el) => el.scrollHeight > el.clientHeight + 1)
      if (!scroller || document.querySelector('[role=dialog], [role=menu]')) return false
      scroller.scrollTop = scroller.scrollHeight
      return true
    })
    if (!longer) return faults
    await settle(page)
    await page.screenshot({ path: join(artifacts, `${shot}-end.png`) })
    return [...new Set([...faults, ...(await page.evaluate(audit))])]
  } finally {
    await context.close()
  }
}

const wanted = (name) => !opts.only || new RegExp(opts.only).test(name)
for (const [kind, scenes] of [['app', APP], ['gallery', GALLERY]]) {
  for (const scene of scenes.filter((s) => wanted(s.name))) {
    await scenario(`${kind} ${scene.name}: styled, nothing clipped or overlapping`, async () => {
      // Each fault once, with the views that show it.
      const faults = new Map()
      const views = SIZES.flatMap((size) => LANGS.map((lang) => [size, lang]))
      const found = await Promise.all(views.map(([size, lang]) => view(kind, scene, lang, size)))
      views.forEach(([size, lang], i) => {
        for (const fault of found[i]) faults.set(fault, [...(faults.get(fault) ?? []), `${size.join('x')} ${lang}`])
      })
      const lines = [...faults].map(([fault, views]) => `${fault} [${views.length === 4 ? 'all' : views.join(', ')}]`)
      check(lines.length === 0, `${lines.length} fault(s)\n       ${lines.join('\n       ')}`)
    })
  }
}

await browser.close()
app.server.close()
gallery.server.close()
finish()

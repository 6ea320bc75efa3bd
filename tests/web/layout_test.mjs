// The page's layout in Debian's Chromium: every screen and dialog of the page tests, at the window's size and at its
// minimum, in French and English, audited for unstyled classes, clipped or escaping controls, overlapping controls,
// toasts under the window buttons and images of no size. Each view is kept as a screenshot named after it.
import { mkdirSync } from 'node:fs'
import { join, resolve } from 'node:path'

import { check, fakeDoorwayScript, finish, newContext, pagesAtOnce, scenario, serve, testSetup } from './harness.mjs'
import { GALLERY_SHOTS, LONG_URL, SCREEN_SHOTS, launcherApi, manifest, offer, shotText, signedInDoorway, wizardToRam } from './scenes.mjs'

const { opts, webDir, policy, chromium } = testSetup({ only: { type: 'string' }, jobs: { type: 'string' } })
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
  const CONTAINERS = '.card, .modal, [role=dialog], [role=menu], .profile-card, .update-banner, .stat, .server-hero, .wizard, .sidebar'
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

  // Text keeps off its card's edges (a card's content sits in its padded header or body), and a label alone in
  // a small box sits in its middle.
  const textBoxes = (root) => {
    const boxes = []
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT)
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (!node.textContent.trim() || !shown(node.parentElement)) continue
      const range = document.createRange()
      range.selectNodeContents(node)
      const r = range.getBoundingClientRect()
      if (r.width > 0 && r.height > 0) boxes.push({ el: node.parentElement, r })
    }
    return boxes
  }
  for (const card of scope.querySelectorAll('.card')) {
    if (!shown(card)) continue
    const c = rect(card)
    for (const { el, r } of textBoxes(card)) {
      if (area(visibleRect(el)) === 0) continue
      const gap = Math.min(r.left - c.left, c.right - r.right, c.bottom - r.bottom)
      if (gap < 3) faults.push(`text on the edge of its card: ${label(el)} (${Math.round(gap)} px from ${label(card).slice(0, 40)})`)
    }
  }
  for (const box of scope.querySelectorAll('.player-pip, .avatar')) {
    if (!shown(box)) continue
    const b = rect(box)
    for (const { el, r } of textBoxes(box)) {
      const off = Math.max(Math.abs((r.left + r.right) / 2 - (b.left + b.right) / 2), Math.abs((r.top + r.bottom) / 2 - (b.top + b.bottom) / 2))
      if (off > 2) faults.push(`label off the middle of its box: ${label(el)} (${Math.round(off)} px)`)
    }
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

const MANIFEST = manifest(40)

// The player of these views: a second saved account that must sign in again, two profiles, a long data folder
// and a long processor name; setup done unless the scene says otherwise.
function layoutDoorway(setupCompleted) {
  return {
    manifest: MANIFEST, setupCompleted, cpuName: 'AMD EPYC 7763 64-Core Processor',
    appDataDir: '/home/joueur/.local/share/fr.falkrest.ombrel-vale',
    settings: setupCompleted ? { legalAcceptedVersion: '1.0' } : {},
    accounts: [{ username: 'Brume', uuid: 'u-2', requiresReauth: true }],
    profiles: {
      profiles: [
        { id: 'default', name: 'Profil principal', gameDir: '', jvmArgs: [], minecraftArgs: [], createdAt: '2026-01-01T00:00:00Z', lastUsedAt: '2026-01-14T20:00:00Z' },
        { id: 'profile-2', name: 'Shaders', gameDir: '/home/joueur/jeux/ombrel', minMemoryMb: 4096, maxMemoryMb: 8192, jvmArgs: ['-XX:+AlwaysPreTouch'], minecraftArgs: [], createdAt: '2026-01-02T00:00:00Z' },
      ],
      selectedProfileId: 'profile-2',
    },
    answers: {
      detect_platform: { os: 'linux', arch: 'x64', platform: 'linux-x64', version: '12', name: 'Debian', runningUnderRosetta: false },
      system_info: { totalMemoryMb: 8192, availableMemoryMb: 5120, cpuCount: 4, cpuName: 'AMD EPYC 7763 64-Core Processor', osName: 'Debian GNU/Linux', osVersion: '12' },
      detect_game_language: 'fr_fr',
      generate_support_report: { zipPath: '/tmp/ombrel-support-20260115-101500.zip', fileCount: 12, totalSizeBytes: 1536, includesLauncherLogs: true, includesMinecraftLogs: true, includesCrashReports: false, includesSystemInfo: true },
    },
  }
}

// Signed out: the page's language from its query, the browser's opening answered.
function signedOutDoorway() {
  localStorage.setItem('i18nextLng', new URLSearchParams(location.search).get('lang') ?? 'fr')
  sessionStorage.setItem('ov-splash-shown', '1')
  window.__OV_FAKE__.script('shell:open', { value: null })
}

// The core's answer when no copy of the manifest was ever cached.
const NO_CACHE = 'Aucun manifest local signé disponible: No such file or directory (os error 2)'

const fake = (page, body, arg) => page.evaluate(body, arg)
const text = (page, t) => page.getByText(t, { exact: false }).first().waitFor()

// An element's box and widths, for the checks a scene makes of its own.
const boxOf = (locator) =>
  locator.evaluate((el) => {
    const r = el.getBoundingClientRect()
    return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, scrollWidth: el.scrollWidth, clientWidth: el.clientWidth, innerWidth, innerHeight }
  })
const noSidewaysScroll = async (locator, what) => {
  const b = await boxOf(locator)
  check(b.scrollWidth <= b.clientWidth, `${what} scrolls sideways: ${b.scrollWidth} px in ${b.clientWidth} px`)
  check(b.left >= 0 && b.right <= b.innerWidth, `${what} passes the window: ${Math.round(b.left)}–${Math.round(b.right)} in ${b.innerWidth} px`)
}

// The app's views: the route, the launcher API and update, then what brings the view up and what is done at each size.
const APP = [
  { name: 'login', signedIn: false, route: '#/login', ready: (p) => text(p, 'Se connecter avec Microsoft') },
  {
    name: 'login-running', signedIn: false, route: '#/login',
    ready: async (p) => {
      await p.getByRole('button', { name: 'Se connecter avec Microsoft' }).click()
      await p.getByRole('button', { name: 'Annuler la connexion Microsoft' }).waitFor()
      // The toast follows the browser's opening: audited once it is there, so its entry settles first.
      await p.getByText('Navigateur ouvert.', { exact: false }).first().waitFor()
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
  // The servers down and no copy of the manifest kept: once the load has ended.
  { name: 'home-no-manifest', serversDown: true, failures: { load_cached_signed_manifest: NO_CACHE }, ready: (p) => text(p, 'Statut inconnu') },
  {
    name: 'modpack-no-manifest', serversDown: true, failures: { load_cached_signed_manifest: NO_CACHE }, route: '#/modpack',
    ready: (p) => text(p, 'Aucun manifest chargé'),
  },
  {
    name: 'home-sanction',
    api: { sanctions: { ban: { active: true } }, mySanctions: { ban: { active: true, reason: 'Client modifié', expiresAt: '2026-03-01T12:00:00Z' }, warnings: 2 } },
    ready: async (p) => {
      await p.getByRole('button', { name: 'Voir mon dossier' }).click()
      await text(p, 'Motif : Client modifié')
    },
  },
  { name: 'home-update', update: offer('automatic'), ready: (p) => p.locator('.update-banner').waitFor() },
  { name: 'home-update-critical', update: offer('automatic', true), ready: (p) => p.getByRole('dialog').first().waitFor() },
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
      await p.getByRole('dialog', { name: 'Lancement de Minecraft échoué' }).waitFor()
    },
  },
  // "Annuler" closed the launch dialog: home's launch button tells the sync's percentage, then the launch's step
  // (the longest of them: the Java install).
  {
    name: 'launch-background-sync',
    ready: async (p) => {
      await text(p, '42 fichiers')
      await fake(p, () => window.__OV_FAKE__.script('sync_modpack', { value: null, delayMs: 600000 }))
      await p.getByRole('button', { name: 'Lancer le Jeu' }).click()
      await text(p, 'Le lancement reprend automatiquement dès la fin de la finalisation.')
      await fake(p, () => window.__OV_FAKE__.emit('download_progress', {
        currentFile: 'mods/mod07-1.7.0.jar', percentage: 42.4, downloaded: 6 << 20, total: 15 << 20, speed: 3 << 20, elapsed: 2,
        remaining: 3, completedFiles: 17, totalFiles: 42, status: 'downloading',
      }))
      await p.getByRole('dialog').getByRole('button', { name: 'Annuler' }).click()
      await p.getByRole('button', { name: 'Lancement en cours… Synchronisation 42%' }).waitFor()
    },
  },
  {
    name: 'launch-background-step',
    ready: async (p) => {
      await text(p, '42 fichiers')
      await fake(p, () => {
        window.__OV_FAKE__.script('detect_java_runtimes', { value: { runtimes: [] } })
        window.__OV_FAKE__.script('install_java_runtime', { value: null, delayMs: 600000 })
      })
      await p.getByRole('button', { name: 'Lancer le Jeu' }).click()
      await p.getByRole('dialog').getByText('Installation automatique de Java…').waitFor()
      await p.getByRole('dialog').getByRole('button', { name: 'Annuler' }).click()
      await p.getByRole('button', { name: 'Lancement en cours… Installation automatique de Java…' }).waitFor()
    },
  },
  {
    name: 'launch-java-install-failed',
    ready: async (p) => {
      await text(p, '42 fichiers')
      await fake(p, (url) => {
        window.__OV_FAKE__.script('detect_java_runtimes', { value: { runtimes: [] } })
        window.__OV_FAKE__.script('install_java_runtime', { error: `Azul: Download failed (Azul): Couldn't connect to server (${url})` })
      }, LONG_URL)
      await p.getByRole('button', { name: 'Lancer le Jeu' }).click()
      const dialog = p.getByRole('dialog', { name: 'Installation de Java impossible' })
      await dialog.getByText('&os=linux&', { exact: false }).waitFor()
      await noSidewaysScroll(dialog.locator('.modal-body'), 'the dialog body')
      for (const line of await dialog.locator('.modal-body > *').all()) await noSidewaysScroll(line, 'a line of the dialog')
    },
  },
  {
    name: 'modpack-toast-long-url',
    ready: async (p) => {
      await text(p, '42 fichiers')
      await p.evaluate(() => (location.hash = '#/modpack'))
      await text(p, 'Liste des fichiers gérés')
      await fake(p, (url) => window.__OV_FAKE__.script('verify_modpack', { error: `Couldn't connect to server (${url})` }), LONG_URL)
      await p.getByRole('button', { name: 'Vérifier' }).click()
      const toast = p.locator('[role=status]', { hasText: 'java_package_type' })
      await toast.waitFor()
      await noSidewaysScroll(toast, 'the toast')
      await noSidewaysScroll(toast.locator('xpath=..'), 'the toast’s box')
    },
  },
  {
    name: 'window-close-tooltip',
    ready: (p) => text(p, '42 fichiers'),
    // At each size: the button moves with the window's edge, away from the pointer.
    atSize: async (p) => {
      await p.locator('.win-btn.close').hover()
      const tip = p.getByRole('tooltip', { name: 'Fermer' })
      await tip.waitFor({ state: 'visible' })
      await p.waitForFunction(() => getComputedStyle(document.querySelector('.win-btn.close + .win-tip')).opacity === '1')
      const b = await boxOf(tip)
      check(b.left >= 0 && b.right <= b.innerWidth && b.top >= 0 && b.bottom <= b.innerHeight,
        `the close button's tooltip leaves the window: ${Math.round(b.left)}–${Math.round(b.right)} in ${b.innerWidth} px`)
    },
  },
  {
    name: 'modpack',
    ready: async (p) => {
      await text(p, '42 fichiers')
      // What the screen's check of the disk answers on its visit.
      await p.evaluate(() => {
        window.__OV_FAKE__.script('verify_modpack', { value: { valid: false, missing: ['mods/mod00-1.0.0.jar'], corrupted: ['mods/mod01-1.1.0.jar'], stale: [], checkedAt: 'now' } })
        location.hash = '#/modpack'
      })
      await text(p, 'Manquant')
    },
  },
  {
    name: 'modpack-synced',
    ready: async (p) => {
      await text(p, '42 fichiers')
      await p.evaluate(() => (location.hash = '#/modpack'))
      await p.getByRole('button', { name: 'Synchroniser' }).click()
      await p.getByRole('dialog').getByRole('button', { name: 'Fermer' }).first().click()
      await p.getByRole('dialog').waitFor({ state: 'detached' })
      await p.locator('.card .sync-progress').waitFor()
    },
  },
  { name: 'server', route: '#/server', ready: (p) => text(p, 'Joueur12') },
  { name: 'news', route: '#/news', ready: (p) => text(p, 'Saison 3 : la Citadelle') },
  { name: 'news-failed', route: '#/news', api: { articles: null }, ready: (p) => text(p, 'Impossible de charger les patch notes.') },
  { name: 'settings', route: '#/settings', ready: (p) => text(p, 'Mode PC peu puissant') },
  { name: 'profiles', route: '#/profiles', ready: (p) => text(p, 'Shaders') },
  { name: 'updates', route: '#/updates', ready: (p) => text(p, 'v2.0.31') },
  {
    name: 'updates-check-failed', route: '#/updates',
    ready: async (p) => {
      await text(p, 'v2.0.31')
      await fake(p, () => window.__OV_FAKE__.script('check_for_update', {
        error: 'Serveur injoignable: le serveur de mise à jour api.ombrel-vale.test ne répond pas. Vérifiez votre connexion internet puis réessayez. (Couldn’t connect to server)',
      }))
      await p.getByRole('button', { name: 'Vérifier maintenant' }).click()
      await text(p, 'Réessayer la vérification')
    },
  },
  {
    name: 'download-offline-first-sync',
    ready: async (p) => {
      await text(p, '42 fichiers')
      await fake(p, () => window.__OV_FAKE__.script('load_cached_signed_manifest', { error: 'Aucun manifest local signé disponible: No such file or directory (os error 2)' }))
      await p.route(/\/api\/manifest/, (route) => route.abort('connectionrefused'))
      await p.getByRole('button', { name: 'Synchroniser' }).first().click()
      await p.getByRole('dialog').getByText('Impossible de contacter le serveur Ombrel Vale.', { exact: false }).waitFor()
    },
  },
  { name: 'support', route: '#/support', ready: (p) => text(p, 'Générer un rapport de support') },
  { name: 'admin', route: '#/admin', ready: (p) => p.getByPlaceholder('API key backend').waitFor() },
  { name: 'wizard', setupCompleted: false, route: '#/wizard', ready: (p) => text(p, 'Conditions') },
]

// The gallery's states as the page and screens tests open them, then the steps those tests take on some.
const GALLERY = [...GALLERY_SHOTS, ...SCREEN_SHOTS].map(([state, expected]) => ({ name: state, state, ready: (p, lang) => text(p, shotText(expected, lang)) }))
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

// The faults of the view as it rests. A box still on its way (a toast entering on a busy machine) is measured
// again once everything has settled, until two audits agree: only what stays wrong is a fault.
async function restingFaults(page) {
  await settle(page)
  let faults = await page.evaluate(audit)
  for (let round = 0; faults.length > 0 && round < 5; round++) {
    await settle(page)
    const again = await page.evaluate(audit)
    const same = again.length === faults.length && again.every((f) => faults.includes(f))
    faults = faults.filter((f) => again.includes(f))
    if (same) break
  }
  return faults
}

// Audits and photographs the view at one size; a screen longer than the window is audited and photographed
// again at its end.
async function auditAt(page, shot) {
  await page.evaluate(() => document.querySelectorAll('.scroll').forEach((el) => (el.scrollTop = 0)))
  const faults = await restingFaults(page)
  await page.screenshot({ path: join(artifacts, `${shot}.png`) })
  const longer = await page.evaluate(() => {
    const scroller = [...document.querySelectorAll('.scroll')].find((el) => el.scrollHeight > el.clientHeight + 1)
    if (!scroller || document.querySelector('[role=dialog], [role=menu]')) return false
    scroller.scrollTop = scroller.scrollHeight
    return true
  })
  if (!longer) return faults
  const atEnd = await restingFaults(page)
  await page.screenshot({ path: join(artifacts, `${shot}-end.png`) })
  return [...new Set([...faults, ...atEnd])]
}

// Brings the scene's view up in one language on a page whose init scripts are already set.
async function bringUp(page, kind, scene, lang) {
  if (kind === 'app') {
    // A screen is reached from home, as a player does; the wizard and login are where the page lands.
    const fromHome = scene.signedIn !== false && scene.setupCompleted !== false
    await page.goto(`${app.origin}/?lang=${lang}${fromHome ? '#/home' : scene.route}`)
    if (fromHome && scene.route) {
      await text(page, 'Bienvenue, Aube')
      await page.evaluate((r) => (location.hash = r), scene.route)
    }
  } else {
    await page.goto(`${gallery.origin}/?state=${scene.state}&lang=${lang}`)
    await page.waitForFunction(() => document.documentElement.dataset.galleryReady === '1')
  }
  await scene.ready(page, lang)
}

// One page for the scene: brought up once per language, then audited at both sizes by resizing it (the second
// language starts at the size the first ended on). Answers the faults of each view.
async function sceneViews(kind, scene) {
  const context = await newContext(browser, { viewport: { width: SIZES[0][0], height: SIZES[0][1] } })
  try {
    const signedIn = kind === 'app' && scene.signedIn !== false
    await context.route(/^https:\/\//, launcherApi(kind === 'app'
      ? {
          manifest: MANIFEST, player: { sanctions: scene.api?.sanctions, mySanctions: scene.api?.mySanctions }, fallback: 404,
          ...(scene.api && 'manifest' in scene.api ? { manifest: scene.api.manifest } : {}),
          ...(scene.api && 'articles' in scene.api ? { articles: scene.api.articles } : {}),
        }
      : {}))
    const page = await context.newPage()
    if (scene.serversDown) await page.route(/^https:\/\//, (route) => route.abort('connectionrefused'))
    await page.addInitScript(() => {
      localStorage.clear()
      sessionStorage.clear()
    })
    await page.addInitScript({ content: doorway })
    if (kind === 'app') {
      if (signedIn) {
        await page.addInitScript(signedInDoorway, {
          ...layoutDoorway(scene.setupCompleted ?? true), update: scene.update ?? { available: false }, failures: scene.failures ?? {},
        })
      }
      else await page.addInitScript(signedOutDoorway)
    }
    const views = []
    let sizes = SIZES
    for (const lang of LANGS) {
      await bringUp(page, kind, scene, lang)
      for (const [width, height] of sizes) {
        await page.setViewportSize({ width, height })
        if (scene.atSize) await scene.atSize(page)
        views.push([`${width}x${height} ${lang}`, await auditAt(page, `${kind}-${scene.name}-${lang}-${width}x${height}`)])
      }
      sizes = [...sizes].reverse()
    }
    return views
  } finally {
    await context.close()
  }
}

const wanted = (name) => !opts.only || new RegExp(opts.only).test(name)
const scenes = [['app', APP], ['gallery', GALLERY]].flatMap(([kind, list]) => list.filter((s) => wanted(s.name)).map((scene) => ({ kind, scene })))
// Scenes run on a few pages at once, as many as the cores this test is given (at most four).
const jobs = opts.jobs ? Math.max(1, Number(opts.jobs)) : pagesAtOnce(4)
const outcomes = new Array(scenes.length)
let next = 0
await Promise.all(Array.from({ length: jobs }, async () => {
  while (next < scenes.length) {
    const i = next++
    outcomes[i] = await sceneViews(scenes[i].kind, scenes[i].scene).then((views) => ({ views }), (error) => ({ error }))
  }
}))

for (const [i, { kind, scene }] of scenes.entries()) {
  await scenario(`${kind} ${scene.name}: styled, nothing clipped or overlapping`, async () => {
    if (outcomes[i].error) throw outcomes[i].error
    // Each fault once, with the views that show it.
    const faults = new Map()
    for (const [where, found] of outcomes[i].views) for (const fault of found) faults.set(fault, [...(faults.get(fault) ?? []), where])
    const lines = [...faults].map(([fault, views]) => `${fault} [${views.length === 4 ? 'all' : views.join(', ')}]`)
    check(lines.length === 0, `${lines.length} fault(s)\n       ${lines.join('\n       ')}`)
  })
}

await browser.close()
app.server.close()
gallery.server.close()
finish()

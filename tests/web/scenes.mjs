// The scenario set-up the page's Chromium tests share: the launcher API's answers, the signed-in doorway, the
// gallery states they open and the steps that bring a view up.

export const PLAYERS = Array.from({ length: 12 }, (_, i) => `Joueur${i + 1}`)

// A manifest of `mods` mods, one of them Distant Horizons, and a config file, as the launcher API serves it.
export function manifest(mods) {
  const files = Array.from({ length: mods }, (_, i) => ({ path: `mods/mod${String(i).padStart(2, '0')}-1.${i}.0.jar`, size: 1024 * (i + 1) }))
  return {
    id: 'ombrel', slug: 'ombrel', name: 'Ombrel Vale', version: '1.4.0', pack: { sourceAvailable: true },
    java: { major: 21 }, minecraft: { version: '1.20.1' }, modLoader: { type: 'neoforge', version: '47.1.3' },
    launch: { minMemoryMb: 4096, maxMemoryMb: 8192 },
    files: [...files, { path: 'mods/Distant_Horizons-2.1.0-a-1.20.1.jar', size: 4096 }, { path: 'config/a.toml', size: 10 }],
  }
}

export const ARTICLES = [
  { id: 'n1', title: 'Saison 3 : la Citadelle', category: 'annonce', priority: 'haute', author: 'Staff Ombrel', publishedAt: '2026-01-15T10:30:00Z', pinned: true, content: '<p>La saison 3 ouvre ses portes avec une nouvelle citadelle et des quêtes inédites pour tout le royaume.</p>' },
  { id: 'n2', title: 'Correctifs 2.4.1', category: 'correctif', priority: 'normale', author: 'Aube', publishedAt: '2026-01-10T18:00:00Z', pinned: false, content: '<p>Stabilité du chargement des chunks et correction des crashs au démarrage.</p>' },
]

export const READINESS = {
  overall: 'ready',
  generatedAt: '2026-01-15T10:00:00Z',
  launcher: { version: '2.0.31', expectedVersion: '2.0.31', versionOk: true, platforms: ['linux-x64', 'windows-x64'], urlChecks: { 'linux-x64': { ok: true, contentLength: 98123456 }, 'windows-x64': { ok: false, error: 'HTTP 404' } } },
  modpack: { version: '2.4.0', mods: 182, files: 1460, minecraft: '1.20.1', modLoader: { type: 'neoforge', version: '21.1.77' }, sourceAvailable: true, warnings: ['2 mods sans hash publié'] },
  minecraftRuntime: { reachable: true, host: 'play.ombrel-vale-mc.test', port: 25565, latencyMs: 18 },
  harrowLink: { reachable: false, configured: true, httpStatus: 502, baseUrl: 'https://link.ombrel-vale.test', error: 'Bad gateway' },
  checks: { manifest: 'ok', bundle: 'ok', bridge: 'degraded', runtime: 'ok' },
  nextActions: ['Redémarrer HarrowLink'],
}
export const METRICS = {
  totalRequests: 48210, totalErrors: 312, errorRate: 0.0065, avgResponseMs: 41, activeAuthFlows: 3, startedAt: '2026-01-14T06:00:00Z',
  routes: ['/api/manifest', '/api/status', '/api/news', '/health', '/api/auth/refresh', '/api/updates', '/api/auth/logout'].map((path, i) => ({ path, count: 9000 - i * 1000, avgMs: 20 + i * 3, errors: i })),
  recentErrors: Array.from({ length: 9 }, (_, i) => ({ path: `/api/route-${i + 1}`, statusCode: 500 + (i % 4), timestamp: `2026-01-15T09:5${i}:00Z` })),
}
export const STAFF_KEY = 'staff-key'

// The launcher API as the screens call it, answered by a route in the browser. `articles` is the news (null: the
// news route is in maintenance); `manifest`
// null answers 404 (the app falls back on its cache), undefined 500 (the route that fails the connectivity test);
// `player` answers the sanction routes; any other route answers `fallback`.
export function launcherApi({ articles = ARTICLES, manifest, player = null, health = { api: 'ok', database: 'ok', harrowLink: 'degraded' }, fallback = 500 } = {}) {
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
      case '/health':
        return ok({ checks: health })
      case '/api/status':
        return ok({ online: true, ping: 23, version: '1.20.1', motd: 'Bienvenue en Ombrel Vale', lastChecked: '2026-01-15T10:00:00Z', players: { online: PLAYERS.length, max: 80, list: PLAYERS, details: [] } })
      case '/api/news':
        return articles === null ? answer(503, { success: false, error: 'Maintenance' }) : ok(articles)
      case '/api/updates':
        return ok({ version: '2.0.31', changelog: 'Correctifs de stabilité' })
      case '/api/manifest':
        if (manifest === undefined) return answer(500, { success: false, error: 'Erreur interne' })
        return manifest ? ok(manifest) : answer(404, { success: false, error: 'Manifest indisponible' })
      case '/api/admin/metrics/readiness':
      case '/api/admin/metrics':
        if (request.headers().authorization !== STAFF_KEY) return answer(401, { success: false, error: 'Clé admin invalide' })
        return answer(200, { data: url.pathname.endsWith('readiness') ? READINESS : METRICS })
    }
    if (player) {
      switch (url.pathname) {
        case '/api/player/sanctions/status':
          return ok(player.sanctions ?? { ban: { active: false } })
        case '/api/player/me/sanctions':
          return ok(player.mySanctions ?? { ban: { active: false }, warnings: 0 })
        case '/api/auth/logout':
          return ok(null)
      }
    }
    return fallback === 500 ? answer(500, { success: false, error: 'Erreur interne' }) : answer(fallback, { success: false, error: 'Session inconnue' })
  }
}

// Runs in the page before its own scripts: Aube signed in with setup done on an 8 GiB machine with 4 cores, the
// road's commands answered. `update` is the launcher update offered, `lang` the stored page language (the
// page's query `lang` wins), `installed` the installed modpack version; `settings`, `accounts`, `profiles` and
// `answers` add stored settings, saved accounts, the profiles document and further command answers, `failures` the
// commands that fail with a text. The splash belongs to the frame's own scenario: these pages open on their screen.
export function signedInDoorway({ manifest, update = { available: false }, lang = 'fr', installed = '1.4.0', setupCompleted = true, cpuName = 'Test CPU 4 cœurs', appDataDir = '/d', settings = {}, accounts = [], profiles, answers: more = {}, failures = {} }) {
  const query = new URLSearchParams(location.search)
  localStorage.setItem('i18nextLng', query.get('lang') ?? lang)
  sessionStorage.setItem('ov-splash-shown', '1')
  const fake = window.__OV_FAKE__
  const { sealToken } = window.__OV_FAKE_LIB__
  const profile = query.get('profile') ?? 'standard'
  fake.store.set('settings', {
    ...(setupCompleted ? { setupCompleted: true, general: { performanceProfile: profile } } : { setupCompleted: false }),
    ...settings,
  })
  const state = {
    mode: 'microsoft', username: 'Aube', uuid: 'u-1', offlineUsername: '', accessToken: sealToken('AT-1'),
    sessionToken: sealToken('ST-1'), expiresAt: '2030-01-01T00:00:00.000Z', userType: 'msa', encrypted: true,
  }
  fake.store.set('auth', state)
  fake.store.set('ov_accounts', [
    { id: 'u-1', label: 'Aube', state, lastUsedAt: accounts.length + 1 },
    ...accounts.map(({ requiresReauth, ...a }, i) => ({ id: a.uuid, label: a.username, state: { ...state, ...a }, lastUsedAt: accounts.length - i, requiresReauth })),
  ])
  if (profiles) fake.store.set('profiles', profiles)
  const answers = {
    'app:version': '2.0.31',
    'shell:open': null,
    check_for_update: update,
    detect_platform: { os: 'linux', arch: 'x64', platform: 'linux-x64', version: '12', name: 'Debian' },
    app_paths: { appDataDir, cacheDir: '/d/c', modpacksDir: '/d/modpacks', profilesDir: '/d/p', logsDir: '/d/logs', javaDir: '/d/java' },
    get_detailed_system_info: { totalRamMb: 8192, availableRamMb: 5120, cpuCores: 4, cpuName },
    resolve_modpack_install_path: '/d/modpacks/current',
    installed_modpack_version: { version: installed, requiresSync: false },
    check_disk_space: 50 * 1024 ** 3,
    is_minecraft_running: false,
    detect_java_runtimes: { runtimes: [{ path: '/jdk21/bin/java', version: '21.0.4', major: 21, exists: true, compatibleArchitecture: true, source: 'system', recommended: true }] },
    sync_modpack: { installedPath: '/d/modpacks/current', downloadedFiles: 0, skippedFiles: manifest.files.length, removedFiles: 0 },
    verify_modpack: { valid: true, missing: [], corrupted: [], stale: [], checkedAt: 'now' },
    load_cached_signed_manifest: { manifest, manifestRaw: JSON.stringify(manifest), platform: 'linux-x64', cachedAt: '2026-01-15T10:00:00Z' },
    set_discord_presence_launching: null,
    clear_discord_presence: null,
    ...more,
  }
  for (const [key, value] of Object.entries(answers)) fake.script(key, { value })
  for (const [key, error] of Object.entries(failures)) fake.script(key, { error })
}

// A vendor's address of 300 characters with nowhere to break, as a failed Java download names it.
export const LONG_URL = 'https://api.azul.test/metadata/v1/zulu/packages/?java_version=21&os=linux&arch=x64&archive_type=tar.gz&java_package_type=jdk&latest=true&release_status=ga&availability_types=CA&javafx_bundled=false&include_fields=sha256_hash%2Csize&page_token='.padEnd(300, '0123456789abcdef')

// The launcher update offered in an install mode.
export const offer = (installMode, critical = false) => ({ available: true, version: '2.1.0', critical, installMode })

// From the wizard's first step to its memory step.
export async function wizardToRam(page) {
  await page.getByLabel('Conditions').check()
  await page.getByLabel('Âge').check()
  for (const title of ['Langue', 'Java Runtime', 'Mémoire RAM']) {
    await page.getByRole('button', { name: 'Continuer →' }).click()
    await page.getByText(title, { exact: true }).waitFor()
  }
}

// The gallery's states the page test photographs: the state, then the text that shows it is up.
export const GALLERY_SHOTS = [
  ['loading', 'Préparation du launcher…'],
  ['recovery', 'Réessayer de charger mes données'],
  ['download-idle', { fr: 'Préparation…', en: 'Preparing…' }],
  ['download-running', { fr: 'Téléchargement…', en: 'Downloading…' }],
  ['download-failed', { fr: 'Échec de la synchronisation', en: 'Sync failed' }],
  ['download-refused', 'Contactez le staff Ombrel Vale. Ne lancez pas le jeu.'],
  ['phase-preparing', { fr: 'Préparation…', en: 'Preparing…' }],
  ['phase-verifying', { fr: 'Vérification des fichiers…', en: 'Verifying files…' }],
  ['phase-downloading', { fr: '6.4 Mo/s · ~13 min restantes', en: '6.4 MB/s · ~13 min left' }],
  ['phase-applying', { fr: 'Finalisation…', en: 'Finalizing…' }],
  ['phase-completed', { fr: 'Terminé', en: 'Done' }],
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
]

// The gallery's screen states the screens test photographs.
export const SCREEN_SHOTS = [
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
]

// The text of a shot in a language.
export const shotText = (expected, lang) => (typeof expected === 'string' ? expected : expected[lang])

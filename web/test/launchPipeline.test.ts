import { afterEach, describe, expect, test, vi } from 'vitest'

import type { Answer } from './fakeIpc'
import { freshApi, type Reply } from './scriptedApi'

afterEach(() => vi.useRealTimers())

const GIB = 1024 ** 3
const HOUR = 3_600_000
// The manifest as the API sends it: an integer above 2^53 and "1.0" survive only in the raw text.
const MANIFEST_TEXT =
  '{"id":"ombrel","name":"Ombrel Vale","version":"1.4.0","floor":12345678901234567890,"ratio":1.0,' +
  '"pack":{"sourceAvailable":true},"launch":{"minMemoryMb":4096,"maxMemoryMb":8192},' +
  '"files":[{"path":"mods/a.jar","size":1000,"platforms":null}]}'
const manifestBody = (text = MANIFEST_TEXT) => `{"success":true,"data":${text}}`
const JAVA21 = { path: '/usr/lib/jvm/21/bin/java', version: '21.0.4', major: 21, exists: true, compatibleArchitecture: true, source: 'system', recommended: true }
const PATHS = { appDataDir: '/d', cacheDir: '/d/cache', modpacksDir: '/d/modpacks', profilesDir: '/d/profiles', logsDir: '/d/logs', javaDir: '/d/java' }
const RESULT = { pid: 4242, logPath: '/d/game/logs/minecraft-1.log', gameLanguageApplied: false }
const REJECTED = 'Autorisation launcher refusée : [LAUNCHER_AUTH_REJECTED] jeton refusé'

type Account = 'microsoft' | 'short61' | 'short59' | 'custom' | 'offline' | 'none'

interface Row {
  account?: Account
  settings?: { general?: Record<string, unknown>; java?: Record<string, unknown> }
  profile?: Record<string, unknown>
  ipc?: Record<string, Answer | Answer[]>
  api?: Record<string, Reply[]>
  // Expected: the commands of the road in order, parts of the request, the error title or the result.
  commands?: string[]
  request?: Record<string, unknown>
  absent?: string[]
  error?: string
  message?: string
  check?: (ctx: Awaited<ReturnType<typeof run>>) => void
}

const ROAD = ['detect_java_runtimes', 'install_java_runtime', 'detect_platform', 'load_cached_signed_manifest',
  'resolve_modpack_install_path', 'installed_modpack_version', 'check_disk_space', 'sync_modpack', 'verify_modpack', 'launch_minecraft']

// Fresh page modules with the road's commands scripted, the stores hydrated and the row's account signed in.
async function prepare(row: Row) {
  vi.useFakeTimers({ now: new Date('2026-03-01T12:00:00Z') })
  const page = await freshApi()
  const { ipc, accounts, settings, profiles } = page
  const scripts: Record<string, Answer | Answer[]> = {
    detect_java_runtimes: { value: { runtimes: [JAVA21] } },
    app_paths: { value: PATHS },
    detect_platform: { value: { os: 'linux', arch: 'x64', platform: 'linux-x64', version: '12', name: 'Debian GNU/Linux' } },
    resolve_modpack_install_path: { value: '/d/modpacks/current' },
    installed_modpack_version: { value: { version: '1.3.0', requiresSync: false } },
    check_disk_space: { value: 100 * GIB },
    sync_modpack: { value: { installedPath: '/d/modpacks/current', downloadedFiles: 1, skippedFiles: 0, removedFiles: 0 } },
    verify_modpack: { value: { valid: true, missing: [], corrupted: [], stale: [], checkedAt: 'now' } },
    launch_minecraft: { value: RESULT },
    ...row.ipc,
  }
  for (const [key, answers] of Object.entries(scripts)) for (const a of [answers].flat()) ipc.script(key, a)
  page.reply('/api/manifest', ...(row.api?.['/api/manifest'] ?? [{ body: manifestBody() }]))
  page.reply('/api/auth/refresh', ...(row.api?.['/api/auth/refresh'] ?? [{ network: true }]))

  await Promise.all([settings.useSettingsStore.getState().hydrate(), profiles.useProfileStore.getState().hydrate(), accounts.useAccountStore.getState().hydrate()])
  const s = settings.useSettingsStore.getState().settings
  settings.useSettingsStore.setState({
    settings: { ...s, general: { ...s.general, ...row.settings?.general }, java: { ...s.java, ...row.settings?.java } },
  })
  if (row.profile) {
    const p = profiles.useProfileStore.getState()
    profiles.useProfileStore.setState({ profiles: [{ ...p.profiles[0], ...row.profile }] })
  }
  const account = row.account ?? 'microsoft'
  const expiresIn = account === 'short61' ? 61_000 : account === 'short59' ? 59_000 : 48 * HOUR
  if (account === 'microsoft' || account === 'short61' || account === 'short59') {
    await accounts.useAccountStore.getState().setMicrosoft({
      mode: 'microsoft', username: 'Aube', offlineUsername: '', uuid: 'u-1', accessToken: 'AT-1', sessionToken: 'ST-1',
      expiresAt: new Date(Date.now() + expiresIn).toISOString(), userType: 'msa', encrypted: false,
    })
  } else if (account === 'custom') {
    accounts.useAccountStore.setState({ state: { mode: 'custom', username: 'Aube', uuid: 'c-1', offlineUsername: '', customToken: 'CT', encrypted: false } })
  } else if (account === 'offline') {
    accounts.useAccountStore.setState({ state: { mode: 'offline', username: 'Aube', uuid: '', offlineUsername: 'Aube' } as never })
  }
  return page
}

async function run(row: Row) {
  const page = await prepare(row)
  const { ipc } = page
  const { run_launch_pipeline } = await import('../src/launch/pipeline')
  const steps: number[] = []
  let outcome: { ok: boolean; value: unknown } | null = null
  run_launch_pipeline((p) => steps.push(p.step)).then(
    (value) => (outcome = { ok: true, value }),
    (value) => (outcome = { ok: false, value }),
  )
  for (let i = 0; i < 100 && outcome === null; i++) await vi.advanceTimersByTimeAsync(250)
  const calls = ipc.calls.filter((c) => ROAD.includes(c.key))
  const launches = calls.filter((c) => c.key === 'launch_minecraft').map((c) => (c.args as { request: Record<string, unknown> }).request)
  return { ...page, outcome: outcome!, steps, calls, launches }
}

const ROWS: [string, Row][] = [
  ['a Microsoft account on the whole road', {
    commands: ['detect_java_runtimes', 'detect_platform', 'resolve_modpack_install_path', 'installed_modpack_version', 'sync_modpack', 'verify_modpack', 'launch_minecraft'],
    request: { installPath: '/d/modpacks/current', javaPath: JAVA21.path, manifestRaw: MANIFEST_TEXT, extraJvmArgs: ['-Dfile.encoding=UTF-8'], jvmOptimized: true, performanceProfile: 'standard' },
    absent: ['gameLanguage', 'minMemoryMb', 'maxMemoryMb'],
    check: ({ steps, launches, profiles }) => {
      expect(steps).toEqual([0, 1, 3, 4, 5, 6, 7])
      const profile = launches[0].profile as Record<string, unknown>
      expect(profile.gameDir).toBe('/d/modpacks/current')
      expect(profile.jvmArgs).toEqual([])
      expect((launches[0].auth as Record<string, unknown>).accessToken).toBe('AT-1')
      expect(profiles.useProfileStore.getState().profiles[0].lastUsedAt).toBeDefined()
    },
  }],
  ['no account', { account: 'none', commands: [], error: 'Aucun compte connecté' }],
  ['an offline account never reaches Java', { account: 'offline', commands: [], error: 'Connexion requise' }],
  ['a token 61 s from its end and a failed renewal launches with the old token', { account: 'short61', request: { auth: expect.objectContaining({ accessToken: 'AT-1' }) } }],
  ['59 s left and a failed renewal', { account: 'short59', commands: [], error: 'Renouvellement Microsoft indisponible', message: 'Impossible de contacter le serveur Ombrel Vale. Vérifiez votre connexion internet.' }],
  ['no Java 21: installed into the Java folder and saved', {
    ipc: { detect_java_runtimes: { value: { runtimes: [{ ...JAVA21, major: 17 }] } }, install_java_runtime: { value: { javaExecutable: '/d/java/21/bin/java' } } },
    request: { javaPath: '/d/java/21/bin/java' },
    check: ({ calls, steps, settings }) => {
      expect(calls.find((c) => c.key === 'install_java_runtime')?.args).toEqual({ request: { targetDir: '/d/java/21' } })
      expect(steps.slice(0, 3)).toEqual([0, 1, 2])
      expect(settings.useSettingsStore.getState().settings.java.path).toBe('/d/java/21/bin/java')
    },
  }],
  ['a failed Java install', {
    ipc: { detect_java_runtimes: { value: { runtimes: [] } }, install_java_runtime: { error: 'Aucune archive Java 21' } },
    error: 'Installation de Java impossible', message: 'Le téléchargement automatique de Java a échoué : Aucune archive Java 21',
  }],
  ['an unsupported platform', {
    ipc: { detect_platform: { value: { os: 'linux', arch: 'arm64', platform: 'linux-arm64', version: '12', name: '' } } },
    error: 'Plateforme non supportée', message: 'Le launcher Ombrel Vale n’est pas disponible pour linux-arm64.',
  }],
  ['the API down: the cached manifest, its own text, and no sync', {
    api: { '/api/manifest': [{ status: 503 }] },
    ipc: { load_cached_signed_manifest: { value: { manifest: JSON.parse(MANIFEST_TEXT), manifestRaw: `${MANIFEST_TEXT}\n`, platform: 'linux-x64', cachedAt: '2026-02-28T10:00:00Z' } } },
    commands: ['detect_java_runtimes', 'detect_platform', 'load_cached_signed_manifest', 'resolve_modpack_install_path', 'installed_modpack_version', 'verify_modpack', 'launch_minecraft'],
    request: { manifestRaw: `${MANIFEST_TEXT}\n` },
    check: ({ calls, log }) => {
      expect(log.filter((l) => l.url === '/api/manifest')).toHaveLength(3)
      expect((calls.find((c) => c.key === 'verify_modpack')?.args.request as Record<string, unknown>).manifestRaw).toBe(`${MANIFEST_TEXT}\n`)
    },
  }],
  ['servers down and no cached copy: the server out of reach, the missing copy second', {
    api: { '/api/manifest': [{ network: true }] },
    ipc: { load_cached_signed_manifest: { error: 'Aucun manifest local signé disponible: No such file or directory (os error 2)' } },
    commands: ['detect_java_runtimes', 'detect_platform', 'load_cached_signed_manifest'],
    error: 'Manifest du modpack non chargé',
    message: 'Impossible de contacter le serveur Ombrel Vale. Vérifiez votre connexion internet. Aucun manifest signé utilisable n’est enregistré sur cet ordinateur pour jouer hors ligne : une synchronisation en ligne est d’abord nécessaire.',
  }],
  ['servers down and a cached copy refused for its signature: the advice not to play', {
    api: { '/api/manifest': [{ network: true }] },
    ipc: { load_cached_signed_manifest: { error: 'Signature du manifest invalide (cache local)' } },
    error: 'Manifest du modpack corrompu',
  }],
  ['a sourceless manifest', {
    api: { '/api/manifest': [{ body: manifestBody(MANIFEST_TEXT.replace('"sourceAvailable":true', '"sourceAvailable":false')) }] },
    error: 'Modpack non disponible',
  }],
  ['first install of 9.5 GiB with 10 GiB free', {
    api: { '/api/manifest': [{ body: manifestBody(MANIFEST_TEXT.replace('"size":1000', `"size":${9.5 * GIB}`)) }] },
    ipc: { installed_modpack_version: { value: { version: null, requiresSync: true } }, check_disk_space: { value: 10 * GIB } },
    error: 'Espace disque insuffisant', message: 'Le modpack nécessite ~10957 Mo mais seul 10240 Mo sont disponibles.',
  }],
  // The sync keeps 256 MiB in reserve beyond the bytes it fetches: a small pack on a nearly full disk stops here.
  ['first install of 7 MiB with 100 MiB free', {
    api: { '/api/manifest': [{ body: manifestBody(MANIFEST_TEXT.replace('"size":1000', `"size":${7 * 1024 ** 2}`)) }] },
    ipc: { installed_modpack_version: { value: { version: null, requiresSync: true } }, check_disk_space: { value: 100 * 1024 ** 2 } },
    error: 'Espace disque insuffisant', message: 'Le modpack nécessite ~264 Mo mais seul 100 Mo sont disponibles.',
    check: ({ calls, outcome }) => {
      expect(calls.filter((c) => c.key === 'sync_modpack')).toHaveLength(0)
      expect(outcome.value).toMatchObject({ retryable: false })
    },
  }],
  ['first install with the disk check failing goes on', {
    ipc: { installed_modpack_version: { value: { version: null, requiresSync: true } }, check_disk_space: { error: 'refus' } },
    request: { installPath: '/d/modpacks/current' },
  }],
  ['auto-sync off and a required sync: sent with delta updates', {
    settings: { general: { autoSyncBeforeLaunch: false, deltaUpdates: false } },
    ipc: { installed_modpack_version: { value: { version: '1.3.0', requiresSync: true } } },
    check: ({ calls }) => expect((calls.find((c) => c.key === 'sync_modpack')?.args.request as Record<string, unknown>).deltaUpdates).toBe(true),
  }],
  ['a sync timeout is tried three times', {
    ipc: { sync_modpack: { error: 'Téléchargement: timeout' } },
    error: 'Synchronisation échouée', message: 'Téléchargement: timeout',
    check: ({ calls, modpack }) => {
      const at = calls.filter((c) => c.key === 'sync_modpack').map((c) => c.at)
      expect(at).toHaveLength(3)
      expect([at[1] - at[0], at[2] - at[1]]).toEqual([1000, 2000])
      expect(modpack.useModpackStore.getState().error).toBe('Téléchargement: timeout')
    },
  }],
  ['the native disk refusal is not retried', {
    ipc: { sync_modpack: { error: 'Espace disque insuffisant : 12 Go requis' } },
    error: 'Synchronisation échouée',
    check: ({ calls }) => expect(calls.filter((c) => c.key === 'sync_modpack')).toHaveLength(1),
  }],
  ['a full disk during the download names the install folder and is not retried', {
    ipc: { sync_modpack: { error: "Espace disque insuffisant : impossible d'écrire mods/a.jar (write mods/a.jar: No space left on device (os error 28))" } },
    error: 'Synchronisation échouée',
    message: "Le disque contenant /d/modpacks/current est plein. (Espace disque insuffisant : impossible d'écrire mods/a.jar (write mods/a.jar: No space left on device (os error 28)))",
    check: ({ calls, outcome }) => {
      expect(calls.filter((c) => c.key === 'sync_modpack')).toHaveLength(1)
      expect(outcome.value).toMatchObject({ retryable: false })
    },
  }],
  ['2 missing files and none corrupted', {
    ipc: { verify_modpack: { value: { valid: false, missing: ['a', 'b'], corrupted: [], stale: [], checkedAt: 'now' } } },
    error: 'Modpack incomplet', message: 'L’installation n’est pas prête : 2 fichier(s) manquant(s).',
  }],
  ['a profile with only a 3072 maximum', {
    profile: { maxMemoryMb: 3072 },
    request: { minMemoryMb: 3072, maxMemoryMb: 3072 },
  }],
  ['rejected twice for a Microsoft account', {
    ipc: { launch_minecraft: { error: REJECTED } },
    api: { '/api/auth/refresh': [{ body: { success: true, data: { username: 'Aube', uuid: 'u-1', accessToken: 'AT-2', expiresAt: '2026-03-03T12:00:00.000Z' } } }] },
    error: 'Session Minecraft refusée',
    check: ({ launches, log, accounts }) => {
      expect(launches.map((r) => (r.auth as Record<string, unknown>).accessToken)).toEqual(['AT-1', 'AT-2'])
      expect(log.filter((l) => l.url === '/api/auth/refresh')).toHaveLength(1)
      const store = accounts.useAccountStore.getState()
      expect(store.state.mode).toBe('none')
      expect(store.accounts.find((a) => a.label === 'Aube')?.requiresReauth).toBe(true)
    },
  }],
  ['rejected once, then launched with the renewed token', {
    ipc: { launch_minecraft: [{ error: REJECTED, once: true }, { value: RESULT }] },
    api: { '/api/auth/refresh': [{ body: { success: true, data: { username: 'Aube', uuid: 'u-1', accessToken: 'AT-2', expiresAt: '2026-03-03T12:00:00.000Z' } } }] },
    check: ({ launches, outcome }) => {
      expect(launches).toHaveLength(2)
      expect(outcome.value).toEqual(RESULT)
    },
  }],
  ['a custom account rejected: no renewal', {
    account: 'custom', ipc: { launch_minecraft: { error: REJECTED } }, error: 'Autorisation launcher refusée',
    check: ({ launches, log }) => {
      expect(launches).toHaveLength(1)
      expect(log.filter((l) => l.url === '/api/auth/refresh')).toHaveLength(0)
    },
  }],
  ['rate limited behind the native prefix', {
    ipc: { launch_minecraft: { error: 'Autorisation launcher refusée : [LAUNCHER_AUTH_RATE_LIMITED] trop de demandes' } },
    error: 'Trop de tentatives',
  }],
  ['update required', { ipc: { launch_minecraft: { error: 'Autorisation launcher refusée : [LAUNCHER_UPDATE_REQUIRED] 2.1.0' } }, error: 'Mise à jour du launcher requise' }],
  ['a sync already running', { ipc: { launch_minecraft: { error: 'Une Synchronisation du modpack est déjà en cours' } }, error: 'Synchronisation du modpack en cours' }],
  ['any other failure', { ipc: { launch_minecraft: { error: 'Java a quitté (code 1)' } }, error: 'Lancement de Minecraft échoué', message: 'Java n’a pas pu démarrer : Java a quitté (code 1)' }],
]

describe('launch pipeline', () => {
  test.each(ROWS)('%s', async (_name, row) => {
    const ctx = await run(row)
    if (row.commands) expect(ctx.calls.map((c) => c.key)).toEqual(row.commands)
    if (row.error) {
      expect(ctx.outcome.ok).toBe(false)
      expect(ctx.outcome.value).toMatchObject({ name: 'LauncherError', title: row.error })
      if (row.message) expect((ctx.outcome.value as Error).message).toBe(row.message)
    } else {
      expect(ctx.outcome).toEqual({ ok: true, value: RESULT })
    }
    if (row.request) expect(ctx.launches[0]).toMatchObject(row.request)
    for (const field of row.absent ?? []) expect(ctx.launches[0]).not.toHaveProperty(field)
    row.check?.(ctx)
  })
})

describe('retryTransient', () => {
  test('waits 1 s, then 2 s, and gives up after the third attempt', async () => {
    vi.useFakeTimers()
    const { retryTransient } = await import('../src/launch/retry')
    let attempts = 0
    const outcome = retryTransient(async () => {
      attempts++
      throw new Error('network unreachable')
    }).catch((e: Error) => e.message)
    await vi.advanceTimersByTimeAsync(0)
    expect(attempts).toBe(1)
    await vi.advanceTimersByTimeAsync(999)
    expect(attempts).toBe(1)
    await vi.advanceTimersByTimeAsync(1)
    expect(attempts).toBe(2)
    await vi.advanceTimersByTimeAsync(1999)
    expect(attempts).toBe(2)
    await vi.advanceTimersByTimeAsync(1)
    expect(attempts).toBe(3)
    await vi.advanceTimersByTimeAsync(60_000)
    expect(attempts).toBe(3)
    await expect(outcome).resolves.toBe('network unreachable')
  })
})

describe('launchGame', () => {
  async function controller(ipc: Record<string, Answer>, account: Account = 'none') {
    const page = await prepare({ ipc, account })
    const toast = (await import('react-hot-toast')).default
    const errors = vi.spyOn(toast, 'error')
    const { useLaunchController } = await import('../src/launch/launchController')
    const { updateWatcher } = await import('../src/activity/updateWatcher')
    return { ...page, useLaunchController, updateWatcher, errors }
  }
  const settleAll = async () => {
    for (let i = 0; i < 40; i++) await vi.advanceTimersByTimeAsync(250)
  }

  test('a critical update pending: the toast and nothing invoked', async () => {
    const c = await controller({
      'app:version': { value: '2.0.31' },
      check_for_update: { value: { available: true, version: '2.1.0', critical: true, installMode: 'automatic' } },
    })
    await c.updateWatcher.refresh({ force: true })
    await c.useLaunchController.getState().launchGame()
    expect(c.errors).toHaveBeenCalledWith('Mise à jour obligatoire pour continuer à jouer. Installe-la d’abord.')
    expect(c.ipc.callsOf('set_discord_presence_launching')).toHaveLength(0)
    expect(c.useLaunchController.getState().dialogOpen).toBe(false)
  })

  test('a failure clears the presence, closes the progress and opens the error; a second call while busy does nothing', async () => {
    const c = await controller({ clear_discord_presence: { value: null, delayMs: 60_000 }, set_discord_presence_launching: { value: null } })
    const first = c.useLaunchController.getState().launchGame()
    void c.useLaunchController.getState().launchGame()
    await settleAll()
    await first
    const s = c.useLaunchController.getState()
    expect(s.launching).toBe(false)
    expect(s.dialogOpen).toBe(false)
    expect(s.errorMessage).toBe('Vous devez être connecté pour lancer le jeu.')
    expect(s.progress.error?.title).toBe('Aucun compte connecté')
    expect(c.ipc.callsOf('set_discord_presence_launching')).toHaveLength(1)
    // Asked for, not waited for: its answer is a minute away.
    expect(c.ipc.callsOf('clear_discord_presence')).toHaveLength(1)
  })

  test('LAUNCHER_UPDATE_REQUIRED starts the required update by itself', async () => {
    const c = await controller({
      'app:version': { value: '2.0.31' },
      check_for_update: { value: { available: true, version: '2.1.0', critical: false, installMode: 'automatic' } },
      install_update_and_restart: { value: { success: true, handoff: true, message: 'Installateur système ouvert.' } },
      launch_minecraft: { error: 'Autorisation launcher refusée : [LAUNCHER_UPDATE_REQUIRED] 2.1.0' },
    }, 'microsoft')
    const titles: (string | undefined)[] = []
    c.useLaunchController.subscribe((s) => titles.push(s.progress.error?.title))
    const done = c.useLaunchController.getState().launchGame()
    await settleAll()
    await done
    await settleAll()
    // The error dialog opened, then closed as the install began.
    expect(titles).toContain('Mise à jour du launcher requise')
    expect(c.useLaunchController.getState().errorMessage).toBeNull()
    expect(c.ipc.callsOf('install_update_and_restart')).toHaveLength(1)
    expect(c.useLaunchController.getState().handoff).toBe('Installateur système ouvert.')
  })
})

describe('a sync failure in the launch dialog', () => {
  const folder = '/d/modpacks/current'
  const network = 'Vérifiez votre connexion. Réessayez depuis l’onglet Modpack.'
  const unreachable = 'resourcepacks/ombrel-textures.zip failed after 4 retries: GET resourcepacks/ombrel-textures.zip [bytes=0-1048575] (attempt 4): error sending request to https://cdn.ombrel-vale.test/p/resourcepacks/ombrel-textures.zip: Failed to connect to cdn.ombrel-vale.test port 443 after 0 ms: Couldn\'t connect to server'
  const diskFull = "Espace disque insuffisant : impossible d'écrire resourcepacks/ombrel-textures.zip (write resourcepacks/ombrel-textures.zip: No space left on device (os error 28))"
  const readOnly = `Le dossier « ${folder} » est en lecture seule : le launcher ne peut pas y écrire. Choisissez un autre dossier d'installation dans Paramètres, ou rendez ce dossier accessible en écriture. (Read-only file system (os error 30))`
  const denied = `Accès refusé au dossier « ${folder} » : le launcher ne peut pas y écrire. Vérifiez les droits de ce dossier, ou choisissez un autre dossier d'installation dans Paramètres. (Permission denied (os error 13))`
  const folderFull = `Le disque du dossier « ${folder} » est plein. Libérez de l'espace disque, ou choisissez un autre dossier d'installation dans Paramètres. (No space left on device (os error 28))`
  const beforeDownload = `Espace disque insuffisant : 262 Mo nécessaires pour terminer la synchronisation (5 Mo à télécharger, 10 % de marge et 256 Mo de réserve pour l'installation), 100 Mo disponibles sur le disque de « ${folder} ». Libérez de l'espace ou changez le dossier d'installation dans Paramètres.`
  // A folder's refusal carries its own advice; the engine's texts for a download given up on get the advice of
  // their kind before them. Launching again cannot help until the folder or the disk changes.
  test.each([
    [readOnly, readOnly, '', false],
    [denied, denied, '', false],
    [folderFull, folderFull, '', false],
    [beforeDownload, beforeDownload, '', false],
    ['Téléchargement: timeout', 'Téléchargement: timeout', network, true],
    [unreachable, `Impossible de contacter le serveur Ombrel Vale. Vérifiez votre connexion internet. (${unreachable})`, network, true],
    [diskFull, `Le disque contenant ${folder} est plein. (${diskFull})`, "Libérez de l'espace sur votre disque ou changez le dossier d'installation dans Paramètres.", false],
  ])('%s', async (text, message, action, retryable) => {
    const { LAUNCH_ERRORS } = await import('../src/launch/launchErrors')
    const error = LAUNCH_ERRORS.SYNC_FAILED(text, folder)
    expect([error.title, error.message, error.action, error.retryable]).toEqual(['Synchronisation échouée', message, action, retryable])
  })
})

describe('launch failures in the player’s words', () => {
  test.each([
    ['Signature du manifest invalide. Synchronisation bloquée pour protéger l\'installation.', 'Manifest du modpack corrompu'],
    ['Manifest non signé. Synchronisation bloquée — installation protégée.', 'Manifest du modpack corrompu'],
    [
      '[LAUNCHER_GATE_UPDATE_REQUIRED] Mise à jour critique requise (version 2.1.0). Le lancement est bloqué tant que cette mise à jour n\'est pas installée.',
      'Mise à jour du launcher requise',
    ],
    ['Java crashed', 'Lancement de Minecraft échoué'],
  ])('%s', async (text, title) => {
    const { mapLaunchFailure } = await import('../src/launch/launchErrors')
    const error = mapLaunchFailure(new Error(text))
    expect(error.title).toBe(title)
    if (text.startsWith('[LAUNCHER_GATE')) {
      expect(error.message).toBe('Mise à jour critique requise (version 2.1.0). Le lancement est bloqué tant que cette mise à jour n\'est pas installée.')
      expect(error.message).not.toContain('Java')
    }
  })
})

// The modpack's state as the player meets it in the page: the screen's quiet check, the sync's outcome in its
// dialog, and the shared update check, with every effect run on React's own schedule.
import { fireEvent, screen, waitFor } from '@testing-library/dom'
import { MemoryRouter } from 'react-router-dom'
import { afterEach, describe, expect, test, vi } from 'vitest'

import type { Answer } from './fakeIpc'
import { go, Links, mountLive } from './page'
import { freshApi, type Reply } from './scriptedApi'

const LINUX = { os: 'linux', arch: 'x64', platform: 'linux-x64', version: '12', name: 'Linux', runningUnderRosetta: false }
const PATHS = { appDataDir: '/d', cacheDir: '/d/cache', modpacksDir: '/d/modpacks', profilesDir: '/d/profiles', logsDir: '/d/logs', javaDir: '/d/java' }
const FOLDER = '/d/modpacks/current'
const JARS = ['mods/alpha-1.2.0.jar', 'mods/beta-2.0.jar']
const MANIFEST = {
  id: 'ombrel-vale', slug: 'ombrel-vale', name: 'Ombrel Vale', version: '1.0.0',
  minecraft: { version: '1.21.1' }, modLoader: { type: 'neoforge', version: '21.1.77' }, java: { major: 21 },
  pack: { sourceAvailable: true, expectedModsCount: 2 },
  files: [...JARS, 'config/alpha.toml'].map((path, i) => ({ path, url: `https://cdn.ombrel-vale.test/p/${path}`, sha256: `${i}`.repeat(64), size: 1000 + i, platforms: null })),
}
const report = (missing: string[]) => ({ valid: missing.length === 0, missing, corrupted: [], stale: [], checkedAt: '2026-03-01T12:00:00Z' })
const ALL_MISSING = report([...JARS, 'config/alpha.toml'])
const UNREACHABLE = 'Impossible de contacter le serveur Ombrel Vale. Vérifiez votre connexion internet.'
// The core's answer when no copy was ever cached.
const NO_CACHE = 'Aucun manifest local signé disponible: No such file or directory (os error 2)'
const NO_OFFLINE_COPY = 'Aucun manifest signé utilisable n’est enregistré sur cet ordinateur pour jouer hors ligne : une synchronisation en ligne est d’abord nécessaire.'
const RUNNING = 'Minecraft est encore en cours d’exécution. Fermez complètement le jeu avant de modifier le modpack.'

type Api = Awaited<ReturnType<typeof freshApi>>

let unmount: () => void = () => {}
afterEach(() => {
  unmount()
  vi.restoreAllMocks()
})

// The page's routes at `path` for a signed-in player, over commands answering as the core does for a folder
// where nothing is installed yet.
async function openPage(path: string, options: { ipc?: Record<string, Answer | Answer[]>; manifest?: Reply[] } = {}) {
  const api = await freshApi()
  const scripts: Record<string, Answer | Answer[]> = {
    detect_platform: { value: LINUX },
    app_paths: { value: PATHS },
    resolve_modpack_install_path: { value: FOLDER },
    installed_modpack_version: { value: { version: null, requiresSync: true } },
    check_disk_space: { value: 50 * 1024 ** 3 },
    is_minecraft_running: { value: false },
    // Behind the core's operation lock, a check takes its time.
    verify_modpack: { value: ALL_MISSING, delayMs: 200 },
    ...options.ipc,
  }
  for (const [key, answers] of Object.entries(scripts)) for (const a of [answers].flat()) api.ipc.script(key, a)
  api.reply('/api/manifest', ...(options.manifest ?? [{ body: { success: true, data: MANIFEST }, delayMs: 20 }]))
  const toast = (await import('react-hot-toast')).default
  const errors = vi.spyOn(toast, 'error')
  ;(await import('../src/i18n')).initTranslations()
  const { AppRoutes } = await import('../src/frame/App')
  api.accounts.useAccountStore.setState({
    state: { mode: 'microsoft', username: 'Aube', offlineUsername: '', uuid: 'u', accessToken: 'a', sessionToken: 's', userType: 'msa', encrypted: false },
  })
  api.settings.useSettingsStore.setState((s) => ({ settings: { ...s.settings, setupCompleted: true } }))
  return {
    ...api,
    errors,
    mount() {
      unmount = mountLive(
        <MemoryRouter initialEntries={[path]}>
          <Links />
          <AppRoutes />
        </MemoryRouter>,
      )
    },
  }
}

const until = (check: () => void) => waitFor(check)
const rowStates = () => [...document.querySelectorAll<HTMLTableRowElement>('.files-table tbody tr')].map((r) => r.cells[3].textContent)
const stat = (label: string) =>
  [...document.querySelectorAll('.stat')].find((s) => s.textContent?.startsWith(label))?.querySelector('strong')?.textContent
const manifestRequests = (api: Api) => api.log.filter((r) => r.url === '/api/manifest').length
const dialog = () => document.querySelector('[role=dialog]')
const clickEnabled = async (name: string) => {
  let button: HTMLButtonElement | undefined
  await until(() => {
    button = screen.getAllByRole('button', { name }).find((b) => !(b as HTMLButtonElement).disabled) as HTMLButtonElement
    expect(button).toBeTruthy()
  })
  fireEvent.click(button!)
}

describe('the modpack screen checks once what is on disk, moving nothing', () => {
  test.each([
    ['opened directly', '/modpack', false],
    // Home fetched the manifest and holds it without its folder; the screen fetches nothing more.
    ['reached from home before the first install', '/home', true],
  ])('%s: one fetch, one read-only check, the true states', async (_name, start, fromHome) => {
    const page = await openPage(start)
    page.mount()
    if (fromHome) {
      await until(() => expect(page.modpack.useModpackStore.getState().manifest).not.toBeNull())
      go('/modpack')
    }
    await until(() => expect(rowStates()).toEqual(['Manquant', 'Manquant']))
    await until(() => expect(document.body.textContent).not.toContain('espace disque non sondé'))
    expect([stat('Mods installés'), stat('Manquants')]).toEqual(['0', '3'])
    expect(manifestRequests(page)).toBe(1)
    const checks = page.ipc.callsOf('verify_modpack')
    expect(checks).toHaveLength(1)
    expect(checks[0].args.request).toMatchObject({ installPath: FOLDER, platform: 'linux-x64', applyModSet: false })
  })

  test('a sync from the screen is followed by a check: the rows show what the sync wrote', async () => {
    const page = await openPage('/modpack', {
      ipc: {
        verify_modpack: [{ value: ALL_MISSING, once: true }, { value: report([]) }],
        sync_modpack: { value: { installedPath: FOLDER, downloadedFiles: 3, skippedFiles: 0, removedFiles: 0 }, delayMs: 50 },
      },
    })
    page.mount()
    await until(() => expect(rowStates()).toEqual(['Manquant', 'Manquant']))
    await clickEnabled('Synchroniser')
    await until(() => expect(dialog()?.textContent).toContain('✓ Synchronisation terminée.'))
    await until(() => expect(rowStates()).toEqual(['OK', 'OK']))
    expect(stat('Mods installés')).toBe('2')
    expect(page.ipc.callsOf('verify_modpack')).toHaveLength(2)
  })
})

describe('an install moved away while the launcher runs is seen', () => {
  const visitAgain = async () => {
    go('/home')
    await until(() => expect(document.querySelector('[data-testid=modpack-screen]')).toBeNull())
    go('/modpack')
  }
  const rafraichir = () => clickEnabled('Rafraîchir')
  const LOCK = 'Verrou des opérations indisponible'

  // The second check's answer (a report, or the core's failure), the step that asks it, then the rows, figures and
  // error toast the screen shows.
  test.each([
    ['Rafraîchir, the folder gone', rafraichir, ALL_MISSING, ['Manquant', 'Manquant'], ['0', '3'], '3 manquant(s) · 0 corrompu(s)'],
    ['a new visit, the folder gone', visitAgain, ALL_MISSING, ['Manquant', 'Manquant'], ['0', '3'], null],
    ['Rafraîchir, the install sound', rafraichir, report([]), ['OK', 'OK'], ['2', '0'], null],
    ['Rafraîchir, the check failing', rafraichir, LOCK, ['Non vérifié', 'Non vérifié'], ['—', '—'], LOCK],
  ])('%s: the rows read what the check found', async (_name, step, second, rows, figures, error) => {
    const page = await openPage('/modpack', { ipc: { verify_modpack: { value: report([]), delayMs: 20 } } })
    // Read when the answer is delivered.
    let delivered = false
    const answer: Answer =
      typeof second === 'string'
        ? { delayMs: 50, get error() { delivered = true; return second } }
        : { delayMs: 50, get value() { delivered = true; return second } }
    const toast = (await import('react-hot-toast')).default
    // Each success toast, and whether the second check had answered when it was raised.
    const successes: [string, boolean][] = []
    vi.spyOn(toast, 'success').mockImplementation((text) => {
      successes.push([String(text), delivered])
      return ''
    })
    page.mount()
    await until(() => expect(rowStates()).toEqual(['OK', 'OK']))
    expect(page.ipc.callsOf('verify_modpack')).toHaveLength(1)
    page.ipc.reset('verify_modpack').script('verify_modpack', answer)
    await step()
    await until(() => expect(delivered).toBe(true))
    await until(() => expect(rowStates()).toEqual(rows))
    expect([stat('Mods installés'), stat('Manquants')]).toEqual(figures)
    // The action is over once its button is back.
    await until(() => expect((screen.getByRole('button', { name: 'Rafraîchir' }) as HTMLButtonElement).disabled).toBe(false))
    const checks = page.ipc.callsOf('verify_modpack')
    expect(checks).toHaveLength(2)
    expect(checks[1].args.request).toMatchObject({ installPath: FOLDER, applyModSet: false })
    if (error) expect(page.errors).toHaveBeenCalledWith(error)
    else expect(page.errors).not.toHaveBeenCalled()
    // "Modpack à jour." only after a check found the files sound.
    expect(successes).toEqual(step === rafraichir && rows[0] === 'OK' ? [['Modpack à jour.', true]] : [])
  })
})

describe('the quiet check’s guards', () => {
  test('a check that fails is asked once, and a later folder change is still checked', async () => {
    // Read when the answer is delivered: the failure has then reached the check.
    let failures = 0
    const failing = (): Answer => ({
      delayMs: 20,
      get error() {
        failures = 1
        return 'Verrou des opérations indisponible'
      },
    })
    const page = await openPage('/modpack', { ipc: { verify_modpack: failing } })
    page.mount()
    await until(() => expect(failures).toBe(1))
    expect(page.ipc.callsOf('verify_modpack')).toHaveLength(1)
    page.ipc.reset('verify_modpack').script('verify_modpack', { value: ALL_MISSING, delayMs: 20 })
    page.modpack.useModpackStore.getState().setInstallPath('/e/modpacks/current')
    await until(() => expect(rowStates()).toEqual(['Manquant', 'Manquant']))
    expect(page.ipc.callsOf('verify_modpack').map((c) => (c.args.request as { installPath: string }).installPath)).toEqual([FOLDER, '/e/modpacks/current'])
  })

  test('a folder changed while a check is out: the new folder is checked and its rows shown', async () => {
    const other = '/e/modpacks/current'
    const byFolder = (args: Record<string, unknown>): Answer =>
      (args.request as { installPath: string }).installPath === other ? { value: report([]), delayMs: 20 } : { value: ALL_MISSING, delayMs: 200 }
    const page = await openPage('/modpack', { ipc: { verify_modpack: byFolder } })
    page.mount()
    await until(() => expect(page.ipc.callsOf('verify_modpack')).toHaveLength(1))
    page.modpack.useModpackStore.getState().setInstallPath(other)
    await until(() => expect(rowStates()).toEqual(['OK', 'OK']))
    await until(() => expect(stat('Manquants')).toBe('0'))
    expect(page.ipc.callsOf('verify_modpack').map((c) => (c.args.request as { installPath: string }).installPath)).toEqual([FOLDER, other])
  })

  test('no check while a sync is under way; one after it ends', async () => {
    const page = await openPage('/modpack', { ipc: { verify_modpack: { value: report([]), delayMs: 20 } } })
    // Home's sync, or the launch's, holds the pack's folder.
    page.modpack.useModpackStore.getState().beginSync(FOLDER)
    page.mount()
    // The screen has its manifest and folder, and has asked the free space of that folder.
    await until(() => expect(document.body.textContent).toMatch(/\[DISK\] \[INFO\] .* libres/))
    expect(page.modpack.useModpackStore.getState().status).toBe('preparing')
    expect(page.ipc.callsOf('verify_modpack')).toHaveLength(0)
    page.modpack.useModpackStore.getState().completeSync({ installedPath: FOLDER, downloadedFiles: 3, skippedFiles: 0, removedFiles: 0 })
    await until(() => expect(stat('Mods installés')).toBe('2'))
    expect(page.ipc.callsOf('verify_modpack')).toHaveLength(1)
  })
})

describe('a profile change checks the mods again', () => {
  const DH = 'mods/DistantHorizons-2.1.0-a-1.21.1.jar'
  const withDh = { ...MANIFEST, files: [...MANIFEST.files, { path: DH, url: `https://cdn.ombrel-vale.test/p/${DH}`, sha256: '9'.repeat(64), size: 5000, platforms: null }] }
  // As the core answers: the low-end profile parks the jar outside mods/ and expects it there; the standard one
  // finds it missing from mods/.
  const byProfile = (args: Record<string, unknown>): Answer => {
    const standard = (args.request as { performanceProfile: string }).performanceProfile === 'standard'
    return { value: report(standard ? [DH] : []), delayMs: 100 }
  }

  test.each([
    ['once the low-end report is held', true],
    ['while the low-end check is still out', false],
  ])('from low-end to standard %s: one more check, and the jar reads missing', async (_name, afterReport) => {
    const page = await openPage('/modpack', { manifest: [{ body: { success: true, data: withDh } }], ipc: { verify_modpack: byProfile } })
    const settings = page.settings.useSettingsStore
    settings.setState((s) => ({ settings: { ...s.settings, general: { ...s.settings.general, performanceProfile: 'lowEnd' } } }))
    page.mount()
    if (afterReport) await until(() => expect(rowStates()).toEqual(['OK', 'OK', 'Désactivé']))
    else await until(() => expect(page.ipc.callsOf('verify_modpack')).toHaveLength(1))
    // From the switch on, the jar never reads "OK".
    const seen: (string | null)[][] = []
    const observer = new MutationObserver(() => seen.push(rowStates()))
    observer.observe(document.body, { subtree: true, childList: true, characterData: true })
    await settings.getState().setPerformanceProfile('standard')
    await until(() => expect(rowStates()).toEqual(['OK', 'OK', 'Manquant']))
    observer.disconnect()
    expect(seen.filter((rows) => rows[2] === 'OK')).toEqual([])
    const profiles = page.ipc.callsOf('verify_modpack').map((c) => (c.args.request as { performanceProfile: string }).performanceProfile)
    expect(profiles).toEqual(['lowEnd', 'standard'])
    expect(stat('Manquants')).toBe('1')
  })
})

describe('each sync attempt is told once, with its own outcome', () => {
  test.each([
    ['home', '/home'],
    ['the modpack screen', '/modpack'],
  ])('%s: a refusal before the sync is a toast, even after an earlier failure', async (_name, start) => {
    const page = await openPage(start, { ipc: { is_minecraft_running: { value: true } } })
    // Back on the screen after a failed sync: the store holds the pack, its folder and that failure.
    const store = page.modpack.useModpackStore.getState()
    store.setManifest(structuredClone(MANIFEST) as never)
    store.beginSync(FOLDER)
    store.setError('Ancien échec')
    store.setVerification(ALL_MISSING)
    page.mount()
    await clickEnabled('Synchroniser')
    await until(() => expect(page.errors).toHaveBeenCalledWith(RUNNING))
    expect(page.errors).toHaveBeenCalledTimes(1)
    expect(dialog()).toBeNull()
    expect(document.body.textContent).not.toContain('Ancien échec')
  })

  test.each([
    ['after an earlier failure', 'Ancien échec'],
    ['with none before', ''],
  ])('home’s dialog: servers down and no cached copy, the server out of reach %s', async (_name, earlier) => {
    const page = await openPage('/home', {
      manifest: [{ body: { success: true, data: MANIFEST } }, { network: true, delayMs: 30 }],
      ipc: { load_cached_signed_manifest: { error: NO_CACHE } },
    })
    if (earlier) page.modpack.useModpackStore.getState().setError(earlier)
    page.mount()
    await until(() => expect(page.modpack.useModpackStore.getState().manifest).not.toBeNull())
    // Every text the dialog shows, and the store's status each time, from the click on.
    const shown: string[] = []
    const statuses = new Set<string>()
    const observer = new MutationObserver(() => {
      shown.push(dialog()?.textContent ?? '')
      if (dialog() && !page.ipc.callsOf('load_cached_signed_manifest').length) statuses.add(page.modpack.useModpackStore.getState().status)
    })
    observer.observe(document.body, { subtree: true, childList: true, characterData: true })
    await clickEnabled('Synchroniser')
    await until(() => expect(dialog()?.textContent).toContain(`✗ ${UNREACHABLE} ${NO_OFFLINE_COPY}`))
    observer.disconnect()
    // While the manifest is fetched again, the earlier failure never shows and the store reads "preparing".
    expect(shown.filter((t) => t.includes('Ancien échec'))).toEqual([])
    expect([...statuses]).toEqual(['preparing'])
    const text = dialog()!.textContent!
    expect(text).toContain('Échec de la synchronisation')
    expect(text).not.toContain('os error 2')
    expect(text).not.toContain('Intégrité vérifiée')
    expect(manifestRequests(page)).toBe(4)
    expect(screen.getAllByRole('button', { name: 'Fermer' }).length).toBeGreaterThan(0)
    expect(page.ipc.callsOf('sync_modpack')).toHaveLength(0)
    expect(page.errors).not.toHaveBeenCalled()
  })
})

describe('the shared modpack update check', () => {
  test('a replaced manifest keeps the last result shown while it is checked again', async () => {
    const page = await openPage('/home', { ipc: { installed_modpack_version: { value: { version: '1.0.0', requiresSync: false } } } })
    const { useModpackUpdateCheck } = await import('../src/activity/modpackUpdateCheck')
    const seen: string[] = []
    const checked = new Set<Date>()
    function Probe() {
      const check = useModpackUpdateCheck()
      if (seen[seen.length - 1] !== check.installState) seen.push(check.installState)
      if (check.lastChecked) checked.add(check.lastChecked)
      return null
    }
    unmount = mountLive(<Probe />)
    page.modpack.useModpackStore.getState().setManifest(structuredClone(MANIFEST) as never)
    await until(() => expect(checked.size).toBe(1))
    // Home's refresh stores an equal manifest anew: the check runs again, the state stays as it was.
    page.modpack.useModpackStore.getState().setManifest(structuredClone(MANIFEST) as never)
    await until(() => expect(checked.size).toBe(2))
    expect(seen).toEqual(['unknown', 'installed'])
    expect(page.ipc.callsOf('installed_modpack_version')).toHaveLength(2)
  })
})

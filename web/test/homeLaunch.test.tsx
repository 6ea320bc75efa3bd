// Home's launch and sync as the player drives them: a launch that goes on after "Annuler", and the keyboard's
// place after each dialog. The page runs on React's own schedule; each command the test holds answers when released.
import { fireEvent, screen, waitFor } from '@testing-library/dom'
import { MemoryRouter } from 'react-router-dom'
import { afterEach, describe, expect, test, vi } from 'vitest'

import type { FakeIpc } from './fakeIpc'
import { mountLive } from './page'
import { freshApi } from './scriptedApi'

const MANIFEST = {
  id: 'ombrel', name: 'Ombrel Vale', version: '1.4.0', pack: { sourceAvailable: true }, java: { major: 21 },
  launch: { minMemoryMb: 4096, maxMemoryMb: 8192 }, files: [{ path: 'mods/a.jar', size: 1000 }],
}
const JAVA21 = { path: '/jdk/bin/java', version: '21.0.4', major: 21, exists: true, compatibleArchitecture: true, source: 'system', recommended: true }
const SYNCED = { installedPath: '/d/modpacks/current', downloadedFiles: 1, skippedFiles: 0, removedFiles: 0 }
const RESULT = { pid: 4242, logPath: '/d/logs/latest.log', gameLanguageApplied: false }
const CRASH = { pid: 4242, exitCode: 1, success: false, durationSecs: 3, logPath: '/d/logs/latest.log', crashReportPath: null, logExcerpt: null, hint: null }

const until = (check: () => void) => waitFor(check)

// Holds every call of a command until `release`, which lets the held ones and the later ones answer.
function hold(ipc: FakeIpc, key: string) {
  const base = ipc.doorway.invoke
  let release!: () => void
  const released = new Promise<void>((r) => (release = r))
  ipc.doorway.invoke = (k, args) => (k === key ? released.then(() => base(k, args)) : base(k, args))
  return release
}

// Browsers drop the focus of a control the moment it is disabled (to the page's body); jsdom keeps it.
let restoreSetAttribute: (() => void) | null = null
function dropFocusOnDisable() {
  const set = Element.prototype.setAttribute
  Element.prototype.setAttribute = function (this: Element, name: string, value: string) {
    // jsdom blurs only a control that can take the focus: before the attribute lands.
    if (name === 'disabled' && this === document.activeElement) (this as HTMLElement).blur()
    set.call(this, name, value)
  }
  restoreSetAttribute = () => (Element.prototype.setAttribute = set)
}
afterEach(() => {
  restoreSetAttribute?.()
  restoreSetAttribute = null
})

// Home signed in with the pack installed and its launch road answered; the game-exit dialog beside the routes,
// as the frame draws it.
async function openHome(answers: Record<string, unknown> = {}) {
  const api = await freshApi()
  const road: Record<string, unknown> = {
    detect_platform: { os: 'linux', arch: 'x64', platform: 'linux-x64', version: '12', name: 'Debian' },
    app_paths: { appDataDir: '/d', cacheDir: '/d/c', modpacksDir: '/d/modpacks', profilesDir: '/d/p', logsDir: '/d/logs', javaDir: '/d/java' },
    get_detailed_system_info: { totalRamMb: 16384, availableRamMb: 8192, cpuCores: 8, cpuName: 'CPU' },
    resolve_modpack_install_path: '/d/modpacks/current',
    installed_modpack_version: { version: '1.4.0', requiresSync: false },
    is_minecraft_running: false,
    detect_java_runtimes: { runtimes: [JAVA21] },
    check_disk_space: 100 * 1024 ** 3,
    sync_modpack: SYNCED,
    verify_modpack: { valid: true, missing: [], corrupted: [], stale: [], checkedAt: 'now' },
    launch_minecraft: RESULT,
    set_discord_presence_launching: null,
    clear_discord_presence: null,
    ...answers,
  }
  for (const [key, value] of Object.entries(road)) api.ipc.script(key, { value })
  api.reply('/api/manifest', { body: { success: true, data: MANIFEST } })
  ;(await import('../src/i18n')).initTranslations()
  const { AppRoutes } = await import('../src/frame/App')
  const { GameExitDialog } = await import('../src/frame/GameExitDialog')
  const toast = (await import('react-hot-toast')).default
  const toasts = vi.spyOn(toast, 'success')
  await Promise.all([api.settings.useSettingsStore.getState().hydrate(), api.profiles.useProfileStore.getState().hydrate()])
  api.accounts.useAccountStore.setState({
    state: {
      mode: 'microsoft', username: 'Aube', offlineUsername: '', uuid: 'u', accessToken: 'a', sessionToken: 's', userType: 'msa',
      encrypted: false, expiresAt: new Date(Date.now() + 48 * 3_600_000).toISOString(),
    },
  })
  api.settings.useSettingsStore.setState((s) => ({ settings: { ...s.settings, setupCompleted: true } }))
  mountLive(
    <MemoryRouter initialEntries={['/home']}>
      <GameExitDialog />
      <AppRoutes />
    </MemoryRouter>,
  )
  const launch = () => screen.getByRole('button', { name: /Lancer le Jeu|Lancement en cours/ })
  await until(() => expect((launch() as HTMLButtonElement).disabled).toBe(false))
  const { useLaunchController } = await import('../src/launch/launchController')
  const { useGameExitStore } = await import('../src/stores/gameExitStore')
  const launched = () => expect(toasts).toHaveBeenCalledWith('Minecraft est lancé.')
  return { ...api, launch, launched, useLaunchController, useGameExitStore }
}

const statusCard = () => [...document.querySelectorAll('.card')].find((c) => c.querySelector('.card-title')?.textContent === 'Statut Modpack')!
const syncButton = () => [...statusCard().querySelectorAll('button')].find((b) => b.textContent === 'Synchroniser' || b.textContent === 'Synchronisation…')!
const dialog = () => screen.queryByRole('dialog')
const mainContent = () => document.querySelector('[data-main-content]')
const footerButton = (text: string) =>
  [...dialog()!.querySelectorAll<HTMLButtonElement>('.modal-footer button')].find((b) => b.textContent === text)!

describe('a launch that goes on after "Annuler"', () => {
  const GOES_ON = 'Le lancement continue en arrière-plan : le jeu démarrera de lui-même à la fin'
  const HELD = 'Indisponible pendant le lancement en cours, qui synchronise lui-même le modpack.'

  test.each([
    ['starts the game', RESULT, null],
    ['fails', null, 'Lancement de Minecraft échoué'],
  ])('home shows its sync, then its steps; then it %s as it would have with the dialog open', async (_name, result, failure) => {
    const home = await openHome(failure ? {} : { launch_minecraft: result })
    if (failure) home.ipc.reset('launch_minecraft').script('launch_minecraft', { error: 'Java a quitté avec le code 1' })
    const releaseSync = hold(home.ipc, 'sync_modpack')
    const releaseVerify = hold(home.ipc, 'verify_modpack')
    const releaseLaunch = hold(home.ipc, 'launch_minecraft')
    home.launch().click()
    await until(() => expect(dialog()?.textContent).toContain('Le lancement reprend automatiquement'))
    screen.getByRole('button', { name: 'Annuler' }).click()
    await until(() => expect(dialog()).toBeNull())

    const shown = () => [home.launch().textContent, home.launch().title, home.launch().disabled, syncButton().title, syncButton().disabled]
    expect(shown()).toEqual(['Lancement en cours…Synchronisation 0%', `${GOES_ON} (Synchronisation 0%).`, true, HELD, true])
    const modpack = home.modpack.useModpackStore.getState()
    modpack.setProgress({ ...modpack.progress!, status: 'downloading', percentage: 41.6, downloaded: 1 << 20 })
    await until(() => expect(home.launch().textContent).toBe('Lancement en cours…Synchronisation 42%'))
    expect(home.launch().title).toBe(`${GOES_ON} (Synchronisation 42%).`)

    releaseSync()
    await until(() => expect(home.launch().textContent).toBe('Lancement en cours…Vérification de l’intégrité…'))
    expect([home.launch().title, syncButton().title]).toEqual([`${GOES_ON} (Vérification de l’intégrité…).`, HELD])
    releaseVerify()
    await until(() => expect(home.launch().textContent).toBe('Lancement en cours…Autorisation launcher…'))
    releaseLaunch()

    // The outcome: the launch's own toast or failure dialog, and home as before the launch.
    if (failure) await until(() => expect(screen.getByRole('dialog', { name: failure })).toBeTruthy())
    else await until(home.launched)
    await until(() => expect(home.launch().disabled).toBe(false))
    expect([home.launch().textContent, home.launch().title, syncButton().title]).toEqual(['Lancer le Jeu', 'Lancer le jeu.', ''])
    expect(home.ipc.callsOf('launch_minecraft')).toHaveLength(1)
  })

  test('with the dialog open the button keeps its words', async () => {
    const home = await openHome()
    hold(home.ipc, 'sync_modpack')
    home.launch().click()
    await until(() => expect(dialog()?.textContent).toContain('Le lancement reprend automatiquement'))
    expect([home.launch().textContent, home.launch().disabled]).toEqual(['Lancer le Jeu', true])
  })
})

describe('the keyboard’s place after a dialog', () => {
  test.each([
    ['Escape', () => fireEvent.keyDown(document, { key: 'Escape' })],
    ['its "Fermer"', () => footerButton('Fermer').click()],
  ])('home’s sync dialog closed by %s gives the focus back to "Synchroniser"', async (_name, close) => {
    const home = await openHome()
    dropFocusOnDisable()
    const release = hold(home.ipc, 'sync_modpack')
    syncButton().focus()
    syncButton().click()
    await until(() => expect(dialog()).not.toBeNull())
    await until(() => expect(syncButton().disabled).toBe(true))
    release()
    await until(() => expect(dialog()!.textContent).toContain('✓ Synchronisation terminée.'))
    await until(() => expect(syncButton().disabled).toBe(false))
    close()
    await until(() => expect(dialog()).toBeNull())
    expect(document.activeElement).toBe(syncButton())
  })

  test.each([
    ['Escape', () => fireEvent.keyDown(document, { key: 'Escape' }), 'launch'],
    ['its "Fermer"', () => footerButton('Fermer').click(), 'launch'],
    ['"Envoyer au support", which leaves home', () => footerButton('Envoyer au support').click(), 'main'],
  ])('the crash dialog after a launch by the keyboard, closed by %s', async (_name, close, back) => {
    const home = await openHome()
    dropFocusOnDisable()
    const launch = home.launch()
    launch.focus()
    launch.click()
    await until(home.launched)
    await until(() => expect(home.useLaunchController.getState().launching).toBe(false))
    home.useGameExitStore.getState().recordExit(CRASH)
    await until(() => expect(screen.getByRole('dialog', { name: 'Minecraft s’est arrêté' })).toBeTruthy())
    close()
    await until(() => expect(dialog()).toBeNull())
    expect(document.activeElement).toBe(back === 'launch' ? launch : mainContent())
    if (back === 'main') expect(screen.getByText('Support & Aide')).toBeTruthy()
  })

  test('"Annuler" leaves the focus on the screen, as the disabled launch cannot take it; the failure dialog gives it back to the launch', async () => {
    const home = await openHome()
    home.ipc.reset('launch_minecraft').script('launch_minecraft', { error: 'Java a quitté avec le code 1' })
    dropFocusOnDisable()
    const release = hold(home.ipc, 'sync_modpack')
    const launch = home.launch()
    launch.focus()
    launch.click()
    await until(() => expect(dialog()?.textContent).toContain('Le lancement reprend automatiquement'))
    screen.getByRole('button', { name: 'Annuler' }).click()
    await until(() => expect(dialog()).toBeNull())
    expect(document.activeElement).toBe(mainContent())
    release()
    await until(() => expect(screen.getByRole('dialog', { name: 'Lancement de Minecraft échoué' })).toBeTruthy())
    footerButton('Fermer').click()
    await until(() => expect(dialog()).toBeNull())
    expect(document.activeElement).toBe(launch)
  })
})

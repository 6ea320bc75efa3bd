import { act, fireEvent, render, screen } from '@testing-library/react'
import { afterEach, describe, expect, test, vi } from 'vitest'

import { presetChoice, sliderChoice, typedChoice } from '../src/shared/memoryChoices'
import { freshPage, settle } from './page'

;(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true

afterEach(() => {
  vi.restoreAllMocks()
})

describe('memory controls', () => {
  test.each([
    ['preset 8', presetChoice(8), { maxMemoryMb: 8192, minMemoryMb: 4096 }],
    ['preset 5', presetChoice(5), { maxMemoryMb: 5120, minMemoryMb: 3072 }],
    ['preset 4', presetChoice(4), { maxMemoryMb: 4096, minMemoryMb: 2048 }],
    ['slider 2', sliderChoice(2), { maxMemoryMb: 2048, minMemoryMb: 1024 }],
    ['slider 3', sliderChoice(3), { maxMemoryMb: 3072, minMemoryMb: 2048 }],
    ['slider 12', sliderChoice(12), { maxMemoryMb: 12288, minMemoryMb: 6144 }],
    ['typed 3', typedChoice('3'), { maxMemoryMb: 3072, minMemoryMb: 2048 }],
    ['typed 1', typedChoice('1'), { maxMemoryMb: 1024, minMemoryMb: 1024 }],
    ['typed 1.5', typedChoice(' 1.5 '), { maxMemoryMb: 1536, minMemoryMb: 1024 }],
    ['typed 64', typedChoice('64'), { maxMemoryMb: 65536, minMemoryMb: 32768 }],
    ['typed 0.5', typedChoice('0.5'), null],
    ['typed 65', typedChoice('65'), null],
    ['typed empty', typedChoice(''), null],
    ['typed text', typedChoice('six'), null],
  ])('%s', (_name, got, expected) => {
    expect(got).toEqual(expected)
  })
})

async function settingsScreen(options: { system?: unknown; java?: unknown; profile?: Record<string, unknown>; runtimes?: unknown[] } = {}) {
  const page = await freshPage()
  const { i18n, initTranslations, setUiLanguage } = await import('../src/i18n')
  initTranslations()
  setUiLanguage('fr')
  const toast = (await import('react-hot-toast')).default
  const toasts = { success: vi.spyOn(toast, 'success'), error: vi.spyOn(toast, 'error') }
  page.ipc.script('system_info', { value: options.system ?? { totalMemoryMb: 8192, availableMemoryMb: 4000, cpuCount: 8, cpuName: 'Ryzen', osName: 'Debian', osVersion: '12' } })
  page.ipc.script('detect_java_runtimes', { value: { runtimes: options.runtimes ?? [], message: options.runtimes ? undefined : 'Aucun runtime Java 21 utilisable détecté.' } })
  page.ipc.script('detect_game_language', { value: 'fr_fr' })
  page.ipc.script('detect_platform', { value: { os: 'linux', arch: 'x64', platform: 'linux-x64', version: '12', name: 'Linux', runningUnderRosetta: false } })
  const s = page.settings.useSettingsStore
  s.setState((st) => ({ settings: { ...st.settings, setupCompleted: true, legalAcceptedVersion: '1.0', privacyAccepted: true, ageConfirmed: true, java: { ...st.settings.java, ...(options.java as object) } } }))
  if (options.profile) page.profiles.useProfileStore.setState((st) => ({ profiles: [{ ...st.profiles[0], ...options.profile }] }))
  const { SettingsScreen } = await import('../src/screens/settings/SettingsScreen')
  render(<SettingsScreen />)
  await act(() => settle(30))
  return { ...page, i18n, toasts, settingsStore: s, stored: () => page.ipc.store.get('settings') as Record<string, any> }
}

describe('settings screen', () => {
  test('8 GB in automatic mode: presets 4 and 6, recommended 4; a preset and the number field save by hand', async () => {
    const { stored, toasts } = await settingsScreen()
    expect(screen.getByText('Configuration du launcher Ombrel Vale. Système détecté : Debian 12 · 8 cœurs · 8 GB RAM.')).toBeTruthy()
    expect(screen.getByText('RAM par défaut · 4 GB (recommandé 4 GB / max 6 GB)')).toBeTruthy()
    expect(screen.getAllByRole('button').map((b) => b.textContent).filter((t) => / GB$/.test(t ?? ''))).toEqual(['4 GB', '6 GB'])
    expect(screen.getByText('-Xmx4G (auto)')).toBeTruthy()
    expect(screen.getByText(/Langue actuelle enregistrée par Minecraft : Français\./)).toBeTruthy()
    expect(screen.queryByRole('combobox', { name: /jeu/i })).toBeNull()

    fireEvent.click(screen.getByText('6 GB'))
    await act(() => settle())
    expect(stored().java).toMatchObject({ maxMemoryMb: 6144, minMemoryMb: 3072, memoryUserSet: true, memoryMode: 'manual' })
    expect(toasts.success).toHaveBeenCalledWith('RAM par défaut réglée à 6 GB')

    const field = screen.getByLabelText('RAM par défaut en GB') as HTMLInputElement
    for (const bad of ['0.5', '65']) {
      fireEvent.change(field, { target: { value: bad } })
      fireEvent.blur(field)
      expect(toasts.error).toHaveBeenLastCalledWith('Valeur invalide (1–64 GB).')
      expect(field.value).toBe('6')
    }
    fireEvent.change(field, { target: { value: '3' } })
    fireEvent.keyDown(field, { key: 'Enter' })
    await act(() => settle())
    expect(stored().java).toMatchObject({ maxMemoryMb: 3072, minMemoryMb: 2048 })
    expect(toasts.success).toHaveBeenLastCalledWith('RAM réglée à 3 GB')
    expect(screen.getByText(/^ℹ️ Le profil complet dispose de 3 Go/)).toBeTruthy()

    fireEvent.click(screen.getByLabelText('Ajuster automatiquement la mémoire à mon ordinateur'))
    await act(() => settle())
    expect(stored().java).toMatchObject({ memoryMode: 'auto', memoryUserSet: false, jvmOptimized: true })
  })

  test('a profile with its own memory is named as forcing it', async () => {
    await settingsScreen({ profile: { name: 'Pvp', maxMemoryMb: 10240 } })
    expect(screen.getByText('Le profil “Pvp” force 10 Go — Paramètres ignorés')).toBeTruthy()
  })

  test('the detected Java is chosen once per visit; downloads and switches save at once', async () => {
    const runtime = { path: '/usr/lib/jvm/java-21/bin/java', version: '21.0.4', major: 21, architecture: 'x64', exists: true, compatibleArchitecture: true, source: 'path', recommended: true }
    const { stored, ipc } = await settingsScreen({ runtimes: [runtime] })
    expect(stored().java.path).toBe('/usr/lib/jvm/java-21/bin/java')
    expect(screen.getByText('Java 21.0.4 sélectionné automatiquement.')).toBeTruthy()
    expect(screen.getByRole('option', { name: '21.0.4 · x64 · Recommandé — /usr/lib/jvm/java-21/bin/java' })).toBeTruthy()
    fireEvent.change(screen.getByLabelText('Java par défaut'), { target: { value: '/opt/autre' } })
    await act(() => settle(30))
    expect(stored().java.path).toBe('/opt/autre')
    expect(ipc.callsOf('detect_java_runtimes').map((c) => (c.args.request as { configuredPath: unknown }).configuredPath)).toEqual([null, '/usr/lib/jvm/java-21/bin/java', '/opt/autre'])

    expect(screen.getByText('Téléchargements parallèles · 4 (automatique)')).toBeTruthy()
    fireEvent.change(screen.getByLabelText('Téléchargements parallèles'), { target: { value: '6' } })
    await act(() => settle())
    expect(stored().general).toMatchObject({ maxConcurrentDownloads: 6, downloadsUserSet: true })
    expect(screen.getByText('Téléchargements parallèles · 6')).toBeTruthy()
    fireEvent.click(screen.getByRole('switch', { name: 'delta' }))
    await act(() => settle())
    expect(stored().general.deltaUpdates).toBe(false)
  })

  test('the low-spec confirmation both ways; a failed save toasts and keeps the dialog', async () => {
    const { stored, toasts, ipc } = await settingsScreen()
    fireEvent.click(screen.getByRole('switch', { name: 'lowEndProfile' }))
    expect(screen.getByRole('dialog', { name: 'Activer le mode PC peu puissant ?' })).toBeTruthy()
    fireEvent.click(screen.getByText('Activer le mode'))
    await act(() => settle())
    expect(stored().general.performanceProfile).toBe('lowEnd')
    expect(toasts.success).toHaveBeenLastCalledWith('Mode PC peu puissant enregistré · application au prochain lancement.')
    expect(screen.queryByRole('dialog')).toBeNull()
    expect(screen.getByText('S’applique au prochain lancement, puis à chaque démarrage')).toBeTruthy()

    fireEvent.click(screen.getByRole('switch', { name: 'lowEndProfile' }))
    expect(screen.getByRole('dialog', { name: 'Désactiver et restaurer ?' })).toBeTruthy()
    ipc.script('local_store_set', { error: 'Magasin illisible (os error 5)', once: true })
    fireEvent.click(screen.getByText('Désactiver et restaurer'))
    await act(() => settle(30))
    expect(toasts.error).toHaveBeenLastCalledWith('Magasin illisible (os error 5)')
    expect(screen.getByRole('dialog', { name: 'Désactiver et restaurer ?' })).toBeTruthy()
    fireEvent.click(screen.getByText('Désactiver et restaurer'))
    await act(() => settle(30))
    expect(stored().general.performanceProfile).toBe('standard')
    expect(toasts.success).toHaveBeenLastCalledWith('Mode désactivé · restauration au prochain lancement.')
  })

  test('English switches the performance texts only; reset clears setup and the legal acceptance', async () => {
    const { stored, settingsStore, modpack, toasts } = await settingsScreen()
    fireEvent.change(screen.getByLabelText('Langue du launcher'), { target: { value: 'en' } })
    await act(() => settle())
    expect(stored().general.language).toBe('en')
    const { setUiLanguage } = await import('../src/i18n')
    act(() => setUiLanguage('en'))
    expect(screen.getByText('Low-spec PC mode')).toBeTruthy()
    expect(screen.getByText('Performance')).toBeTruthy()
    expect(screen.getByText('Delta updates')).toBeTruthy()

    modpack.useModpackStore.getState().setInstallPath('/jeu/current')
    vi.spyOn(window, 'confirm').mockReturnValue(false)
    fireEvent.click(screen.getByText('Réinitialiser'))
    expect(settingsStore.getState().settings.setupCompleted).toBe(true)
    vi.spyOn(window, 'confirm').mockReturnValue(true)
    fireEvent.click(screen.getByText('Réinitialiser'))
    await act(() => settle())
    expect(window.confirm).toHaveBeenCalledWith('Réinitialiser tous les paramètres ?')
    expect(stored()).toMatchObject({ setupCompleted: false, privacyAccepted: false, legalAcceptedVersion: null, ageConfirmed: false })
    expect(modpack.useModpackStore.getState().installPath).toBeNull()
    expect(toasts.success).toHaveBeenLastCalledWith('Paramètres réinitialisés.')
  })
})

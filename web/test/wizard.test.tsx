import { act, fireEvent, render, screen } from '@testing-library/react'
import { MemoryRouter, Route, Routes } from 'react-router-dom'
import { afterEach, describe, expect, test, vi } from 'vitest'

import { wizardMinMemoryMb } from '../src/screens/wizard/wizard'
import { freshPage, settle } from './page'

;(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true

afterEach(() => {
  vi.restoreAllMocks()
})

describe('wizard minimum', () => {
  test.each([
    ['set by hand keeps the smaller of the two', { setByHand: true, currentMinMb: 3072, appleSilicon: false, lowSpec: true }, 8192, 3072],
    ['set by hand, choice below the minimum', { setByHand: true, currentMinMb: 6144, appleSilicon: false, lowSpec: false }, 4096, 4096],
    ['low-spec', { setByHand: false, currentMinMb: 4096, appleSilicon: false, lowSpec: true }, 4096, 1024],
    ['Apple Silicon', { setByHand: false, currentMinMb: 4096, appleSilicon: true, lowSpec: false }, 8192, 1024],
    ['otherwise at most 4096', { setByHand: false, currentMinMb: 4096, appleSilicon: false, lowSpec: false }, 8192, 4096],
    ['otherwise the choice when smaller', { setByHand: false, currentMinMb: 4096, appleSilicon: false, lowSpec: false }, 2048, 2048],
  ])('%s', (_name, options, choice, expected) => {
    expect(wizardMinMemoryMb(choice, options)).toBe(expected)
  })
})

const SMALL = { totalMemoryMb: 4096, availableMemoryMb: 2000, cpuCount: 2, cpuName: 'Celeron', osName: 'Debian', osVersion: '12' }
const BIG = { totalMemoryMb: 16384, availableMemoryMb: 9000, cpuCount: 8, cpuName: 'Ryzen', osName: 'Debian', osVersion: '12' }
const JDK = { path: '/usr/lib/jvm/java-21/bin/java', version: '21.0.4', major: 21, exists: true, compatibleArchitecture: true, source: 'path', recommended: true }

async function wizard(system: unknown, runtimes: unknown[], reuse?: Awaited<ReturnType<typeof freshPage>>) {
  const page = reuse ?? (await freshPage())
  const toast = (await import('react-hot-toast')).default
  vi.restoreAllMocks()
  const toasts = { success: vi.spyOn(toast, 'success'), error: vi.spyOn(toast, 'error') }
  page.ipc.script('system_info', { value: system })
  page.ipc.script('detect_java_runtimes', { value: { runtimes } })
  page.ipc.script('detect_platform', { value: { os: 'linux', arch: 'x64', platform: 'linux-x64', version: '12', name: 'Linux', runningUnderRosetta: false } })
  page.ipc.script('app_paths', { value: { appDataDir: '/d', cacheDir: '/d/cache', modpacksDir: '/d/modpacks', profilesDir: '/d/profiles', logsDir: '/d/logs', javaDir: '/d/java' } })
  const { FirstRunWizard } = await import('../src/screens/wizard/FirstRunWizard')
  document.body.innerHTML = ''
  const view = render(
    <MemoryRouter initialEntries={['/wizard']}>
      <Routes>
        <Route path="/wizard" element={<FirstRunWizard />} />
        <Route path="/home" element={<p>accueil</p>} />
      </Routes>
    </MemoryRouter>,
  )
  await act(() => settle(30))
  const next = async () => {
    fireEvent.click(screen.getByRole('button', { name: /Continuer|Terminer et jouer/ }))
    await act(() => settle(30))
  }
  const stored = () => page.ipc.store.get('settings') as Record<string, any> | undefined
  return { ...page, page, view, toasts, next, stored }
}

const primary = () => screen.getByRole('button', { name: /Continuer|Terminer et jouer/ }) as HTMLButtonElement

describe('first-run wizard', () => {
  test('the privacy step blocks until both boxes; a failed write does not advance', async () => {
    const { ipc, next, stored } = await wizard(BIG, [JDK])
    expect(primary().disabled).toBe(true)
    expect((screen.getByText('Ignorer le tutoriel') as HTMLButtonElement).disabled).toBe(true)
    fireEvent.click(screen.getByLabelText('Conditions'))
    expect(primary().disabled).toBe(true)
    fireEvent.click(screen.getByLabelText('Âge'))
    expect(primary().disabled).toBe(false)
    ipc.script('local_store_set', { error: 'Magasin illisible (os error 5)', once: true })
    await next()
    expect(screen.getByText('Étape 1 / 4')).toBeTruthy()
    await next()
    expect(screen.getByText('Étape 2 / 4')).toBeTruthy()
    expect(stored()).toMatchObject({ privacyAccepted: true, ageConfirmed: true, legalAcceptedVersion: '1.0', setupCompleted: false })
  })

  test('a 4 GB machine with 2 processors: only 4 Go, the warning, low-spec pre-checked; automatic memory saved as "auto"', async () => {
    const { next, stored, settings } = await wizard(SMALL, [JDK])
    fireEvent.click(screen.getByLabelText('Conditions'))
    fireEvent.click(screen.getByLabelText('Âge'))
    await next()
    fireEvent.click(screen.getByText('🇬🇧 English'))
    await next()
    expect(stored()?.general.language).toBe('en')
    expect(screen.getByText('/usr/lib/jvm/java-21/bin/java')).toBeTruthy()
    await next()
    expect(stored()?.java.path).toBe('/usr/lib/jvm/java-21/bin/java')
    expect(screen.getAllByRole('button', { pressed: true }).map((b) => b.textContent)).toEqual(['4 GoRECOMMANDÉ'])
    expect(screen.queryByText('6 Go')).toBeNull()
    expect(screen.getByText(/^Cette machine a moins de 6 Go de mémoire/)).toBeTruthy()
    expect((screen.getByLabelText('Mode PC peu puissant') as HTMLInputElement).checked).toBe(true)
    expect(screen.getByText(/Conseillé pour cette machine\./)).toBeTruthy()
    expect(screen.getByText('Min: 1024 Mo · Max: 4096 Mo')).toBeTruthy()
    await next()
    expect(stored()).toMatchObject({ setupCompleted: true, java: { maxMemoryMb: 4096, minMemoryMb: 1024, memoryMode: 'auto', memoryUserSet: false }, general: { performanceProfile: 'lowEnd' } })
    expect(settings.useSettingsStore.getState().settings.setupCompleted).toBe(true)
    expect(screen.getByText('accueil')).toBeTruthy()
  })

  test('without Java the install starts by itself once, even after leaving and re-entering the step', async () => {
    const first = await wizard(BIG, [])
    const { ipc, toasts } = first
    ipc.script('install_java_runtime', { error: 'Impossible de télécharger Java 21 automatiquement.' })
    fireEvent.click(screen.getByLabelText('Conditions'))
    fireEvent.click(screen.getByLabelText('Âge'))
    await first.next()
    expect(ipc.callsOf('install_java_runtime')).toHaveLength(0)
    await first.next()
    expect(ipc.callsOf('install_java_runtime').map((c) => c.args)).toEqual([{ request: { targetDir: '/d/java/21' } }])
    expect(toasts.error).toHaveBeenLastCalledWith('Installation échouée : Impossible de télécharger Java 21 automatiquement.')
    expect(screen.getByText('Java n’a pas été détecté sur votre système.')).toBeTruthy()
    first.view.unmount()
    const { next } = await wizard(BIG, [], first.page)
    fireEvent.click(screen.getByLabelText('Conditions'))
    fireEvent.click(screen.getByLabelText('Âge'))
    await next()
    await next()
    expect(screen.getByText('Java n’a pas été détecté sur votre système.')).toBeTruthy()
    await next()
    fireEvent.click(screen.getByText('Ignorer le tutoriel'))
    await act(() => settle(30))
    expect(screen.getByText('accueil')).toBeTruthy()
    expect(ipc.callsOf('install_java_runtime')).toHaveLength(1)
  })

  test('the install button: success keeps the executable and the version with its provider', async () => {
    const { ipc, next, stored, toasts } = await wizard(BIG, [])
    ipc.script('install_java_runtime', { error: 'réseau', once: true })
    ipc.script('install_java_runtime', { value: { javaExecutable: '/d/java/21/bin/java', version: '21.0.5', provider: 'Adoptium', installDir: '/d/java/21' } })
    fireEvent.click(screen.getByLabelText('Conditions'))
    fireEvent.click(screen.getByLabelText('Âge'))
    await next()
    await next()
    fireEvent.click(screen.getByText('Installer Java automatiquement'))
    await act(() => settle(30))
    expect(screen.getByText('21.0.5 (Adoptium)')).toBeTruthy()
    expect(toasts.success).toHaveBeenLastCalledWith('Java installé avec succès !')
    await next()
    expect(stored()?.java.path).toBe('/d/java/21/bin/java')
    fireEvent.click(screen.getByText('10 Go'))
    await next()
    expect(stored()?.java).toMatchObject({ maxMemoryMb: 10240, minMemoryMb: 4096, memoryMode: 'manual', memoryUserSet: true })
    expect(stored()?.general.performanceProfile).toBe('standard')
  })
})

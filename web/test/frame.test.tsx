import { act, fireEvent, render, screen } from '@testing-library/react'
import { MemoryRouter, useLocation, useNavigate } from 'react-router-dom'
import { afterEach, beforeAll, describe, expect, test, vi } from 'vitest'

import { AnimatedSplash } from '../src/frame/AnimatedSplash'
import { AppRoutes, restoreSessionAtStart, SESSION_RESTORE_FAILED_TEXT } from '../src/frame/App'
import { startPath } from '../src/frame/guards'
import { MicrosoftSessionExpiredError } from '../src/api/microsoftSession'
import { GameExitDialog, formatExitDuration, logFolder } from '../src/frame/GameExitDialog'
import { navSections, pageTitle } from '../src/frame/navigation'
import { accountSecondLine, avatarLetters } from '../src/frame/AccountMenu'
import { i18n, initTranslations } from '../src/i18n'
import { useAccountStore } from '../src/stores/accountStore'
import { useGameExitStore } from '../src/stores/gameExitStore'
import { useSettingsStore } from '../src/stores/settingsStore'

;(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true

beforeAll(() => initTranslations())
afterEach(() => {
  vi.useRealTimers()
  useGameExitStore.setState({ lastExit: null })
})

const ms = { mode: 'microsoft', username: 'Aube', offlineUsername: '', uuid: 'u', accessToken: 'a', sessionToken: 's', userType: 'msa', encrypted: false } as const

function Where() {
  const l = useLocation()
  return <output data-testid="where">{l.pathname + l.search}</output>
}

describe('routes and guards', () => {
  test.each([
    ['/launch', 'none', false, '/login'],
    ['/', 'microsoft', true, '/home'],
    ['/zzz', 'microsoft', false, '/wizard'],
    ['/login', 'microsoft', true, '/home'],
    ['/login?add=1', 'microsoft', true, '/login?add=1'],
    ['/login', 'none', false, '/login'],
    ['/support', 'none', false, '/support'],
  ])('%s with account %s, setup %s lands on %s', (path, mode, setup, landed) => {
    useAccountStore.setState({ state: mode === 'none' ? { mode: 'none', username: '', offlineUsername: '', uuid: '' } : ms })
    useSettingsStore.setState((s) => ({ settings: { ...s.settings, setupCompleted: setup } }))
    render(
      <MemoryRouter initialEntries={[path]}>
        <AppRoutes />
        <Where />
      </MemoryRouter>,
    )
    expect(screen.getByTestId('where').textContent).toBe(landed)
    if (path === '/support') expect(screen.getByText('← Retour à la connexion')).toBeTruthy()
  })

  test('moving between the support screen and the other screens keeps the side bar mounted', async () => {
    useAccountStore.setState({ state: ms })
    useSettingsStore.setState((s) => ({ settings: { ...s.settings, setupCompleted: true } }))
    function Go({ to }: { to: string }) {
      const navigate = useNavigate()
      return <button type="button" onClick={() => navigate(to)}>{`aller ${to}`}</button>
    }
    render(
      <MemoryRouter initialEntries={['/profiles']}>
        <AppRoutes />
        <Go to="/support" />
        <Go to="/profiles" />
      </MemoryRouter>,
    )
    const sidebar = document.querySelector('aside.sidebar')
    expect(sidebar).toBeTruthy()
    for (const [to, onSupport] of [['/support', true], ['/profiles', false]] as const) {
      await act(async () => fireEvent.click(screen.getByText(`aller ${to}`)))
      expect(document.querySelector('aside.sidebar')).toBe(sidebar)
      expect(screen.queryByText('Support & Aide') !== null).toBe(onSupport)
    }
  })

  test.each([
    ['none', false],
    ['none', true],
    ['microsoft', false],
    ['microsoft', true],
  ] as const)('the start address set before the router, for account %s and setup %s, is where the routes land', (mode, setup) => {
    useAccountStore.setState({ state: mode === 'none' ? { mode: 'none', username: '', offlineUsername: '', uuid: '' } : ms })
    useSettingsStore.setState((s) => ({ settings: { ...s.settings, setupCompleted: setup } }))
    render(
      <MemoryRouter initialEntries={['/']}>
        <AppRoutes />
        <Where />
      </MemoryRouter>,
    )
    expect(screen.getByTestId('where').textContent).toBe(startPath(mode, setup))
  })

  test('page titles and sections', () => {
    expect(['/modpack/x', '/login', '', '/zzz', '/support'].map(pageTitle)).toEqual(['Bibliothèque · Ombrel Vale Pack', 'Connexion', 'Accueil', 'Accueil', 'Support & Diagnostic'])
    expect(navSections(false).map((s) => s.name)).toEqual(['Royaume', 'Java'])
    expect(navSections(true).map((s) => [s.name, s.items.length])).toEqual([['Royaume', 4], ['Java', 3], ['Staff', 1]])
  })

  test('account menu texts', () => {
    const entry = { id: 'ms-u', label: 'Aube', state: ms, lastUsedAt: 't' }
    expect(accountSecondLine(entry, ms)).toBe('Microsoft · Actif')
    expect(accountSecondLine({ ...entry, requiresReauth: true }, { mode: 'none', username: '', offlineUsername: '', uuid: '' })).toBe('Microsoft · Reconnexion requise')
    expect(accountSecondLine({ ...entry, vaultLocked: true }, ms)).toBe('Coffre indisponible · Réessayer · Actif')
    expect([avatarLetters('aube'), avatarLetters('')]).toEqual(['AU', 'OV'])
  })
})

describe('splash', () => {
  test('ready at once: full at the first tick, done once about 370 ms after it is drawn, on "Prêt."', async () => {
    vi.useFakeTimers()
    const done = vi.fn()
    render(<AnimatedSplash ready onDone={done} />)
    await act(() => vi.advanceTimersByTimeAsync(120))
    expect(screen.getByText('Prêt.')).toBeTruthy()
    expect(screen.getByText('100%')).toBeTruthy()
    await act(() => vi.advanceTimersByTimeAsync(240))
    expect(done).not.toHaveBeenCalled()
    await act(() => vi.advanceTimersByTimeAsync(20))
    expect(done).toHaveBeenCalledTimes(1)
    await act(() => vi.advanceTimersByTimeAsync(2000))
    expect(done).toHaveBeenCalledTimes(1)
  })

  test('not ready: grows to 90 % and waits', async () => {
    vi.useFakeTimers()
    const done = vi.fn()
    render(<AnimatedSplash ready={false} onDone={done} />)
    await act(() => vi.advanceTimersByTimeAsync(120 * 3))
    expect(screen.getByText(`${Math.floor(3 * (100 / 18))}%`)).toBeTruthy()
    await act(() => vi.advanceTimersByTimeAsync(120 * 40))
    expect(screen.getByText('90%')).toBeTruthy()
    expect(done).not.toHaveBeenCalled()
  })
})

describe('game exit dialog', () => {
  test.each([
    [59, '59 s'],
    [60, '1 min'],
    [125, '2 min 5 s'],
  ])('duration %d s reads %s', (secs, text) => expect(formatExitDuration(secs)).toBe(text))

  test.each([
    ['/home/p/logs/minecraft-1.log', '/home/p/logs'],
    ['C:\\jeu\\logs\\a.log', 'C:\\jeu\\logs'],
    ['/a.log', '/a.log'],
    ['a.log', 'a.log'],
  ])('log folder of %s', (path, folder) => expect(logFolder(path)).toBe(folder))

  test('success opens nothing; a signal reads "arrêté par le système", in English too', async () => {
    const exit = { pid: 1, exitCode: null, success: false, durationSecs: 75, logPath: '/l/x.log', crashReportPath: null, logExcerpt: 'line 1\nline 2', hint: 'graphics' as const }
    const view = () => render(<MemoryRouter><GameExitDialog /></MemoryRouter>)
    act(() => useGameExitStore.getState().recordExit({ ...exit, success: true }))
    view()
    expect(screen.queryByRole('dialog')).toBeNull()
    act(() => useGameExitStore.getState().recordExit(exit))
    expect(screen.getByText('Le jeu s’est arrêté après 1 min 15 s (arrêté par le système).')).toBeTruthy()
    expect(screen.getByText(/problème de carte ou de pilote graphique/)).toBeTruthy()
    await act(() => i18n.changeLanguage('en'))
    expect(screen.getByRole('dialog', { name: 'Minecraft stopped' })).toBeTruthy()
    expect(screen.getByText('The game stopped after 1 min 15 s (terminated by the system).')).toBeTruthy()
    await act(() => i18n.changeLanguage('fr'))
    fireEvent.keyDown(document, { key: 'Escape' })
    expect(useGameExitStore.getState().lastExit).toBeNull()
  })
})

describe('session restore at start', () => {
  test.each([
    ['a definitive expiry', new MicrosoftSessionExpiredError(), []],
    ['a passing failure', new Error('Serveur injoignable'), [SESSION_RESTORE_FAILED_TEXT]],
  ])('%s', async (_name, failure, told) => {
    const texts: string[] = []
    await restoreSessionAtStart(() => Promise.reject(failure), (t) => texts.push(t))
    expect(texts).toEqual(told)
  })
})

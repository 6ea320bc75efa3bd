import { act, render, screen } from '@testing-library/react'
import { useEffect } from 'react'
import { MemoryRouter, Route, Routes, useNavigate } from 'react-router-dom'
import { afterEach, describe, expect, test, vi } from 'vitest'

import { OPENING_HOLD_MS, type Openers, useOpenedLocation, useOpening } from '../src/shared/screenOpening'
import { sealToken } from './fakeIpc'
import { settle } from './page'
import { freshApi } from './scriptedApi'

;(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true

afterEach(() => {
  vi.useRealTimers()
})

// Each screen's first render, as the player would see it: with its opening's answer, or waiting for it.
const renders: string[] = []

function Report() {
  const opening = useOpening<string>('/report')
  const text = opening?.value ?? 'attente'
  renders.push(text)
  useEffect(() => {
    if (opening && !opening.settled) void opening.done.then((v) => renders.push(`plus tard ${v}`))
  }, [opening])
  return <p>{`rapport ${text}`}</p>
}

let go: (path: string) => void = () => {}
function Links() {
  const navigate = useNavigate()
  go = navigate
  return null
}

function Shown({ openers }: { openers: Openers }) {
  const location = useOpenedLocation(openers)
  return (
    <Routes location={location}>
      <Route path="/home" element={<p>accueil</p>} />
      <Route path="/report" element={<Report />} />
      <Route path="/plain" element={<p>simple</p>} />
    </Routes>
  )
}

function mount(openers: Openers) {
  renders.length = 0
  render(
    <MemoryRouter initialEntries={['/home']}>
      <Links />
      <Shown openers={openers} />
    </MemoryRouter>,
  )
}

describe('screen openings', () => {
  test('the previous screen stays until the answer; the screen shows once, with it; asked once per visit', async () => {
    let answer: (v: string) => void = () => {}
    const opener = vi.fn(() => new Promise<string>((r) => (answer = r)))
    mount({ '/report': opener })
    await act(async () => {
      go('/report')
      await settle()
    })
    expect(screen.getByText('accueil')).toBeTruthy()
    expect(opener).toHaveBeenCalledTimes(1)
    await act(async () => {
      answer('prêt')
      await settle()
    })
    expect(screen.getByText('rapport prêt')).toBeTruthy()
    expect(renders).toEqual(['prêt'])
    // Back and again: a new visit asks again; the same screen at a new entry asks nothing.
    for (const step of [() => go('/home'), () => go('/report'), () => answer('second'), () => go('/report')]) {
      await act(async () => {
        step()
        await settle()
      })
    }
    expect(opener).toHaveBeenCalledTimes(2)
    expect(screen.getByText('rapport second')).toBeTruthy()
  })

  test('an answer slower than the hold: the screen shows waiting, then takes the same answer', async () => {
    vi.useFakeTimers()
    let answer: (v: string) => void = () => {}
    const opener = vi.fn(() => new Promise<string>((r) => (answer = r)))
    mount({ '/report': opener })
    await act(() => go('/report'))
    await act(() => vi.advanceTimersByTimeAsync(OPENING_HOLD_MS - 1))
    expect(screen.getByText('accueil')).toBeTruthy()
    await act(() => vi.advanceTimersByTimeAsync(1))
    expect(screen.getByText('rapport attente')).toBeTruthy()
    await act(async () => {
      answer('tard')
      await settle()
    })
    expect(renders).toEqual(['attente', 'plus tard tard'])
    expect(opener).toHaveBeenCalledTimes(1)
  })

  test('a screen without an opener, or left during the hold, shows at once', async () => {
    const opener = vi.fn(() => new Promise<string>(() => {}))
    mount({ '/report': opener })
    await act(async () => {
      go('/plain')
      await settle()
    })
    expect(screen.getByText('simple')).toBeTruthy()
    await act(() => go('/report'))
    await act(() => go('/home'))
    expect(screen.getByText('accueil')).toBeTruthy()
    expect(renders).toEqual([])
  })
})

const LINUX = { os: 'linux', arch: 'x64', platform: 'linux-x64', version: '12', name: 'Linux', runningUnderRosetta: false }
const ok = (data: unknown) => ({ body: { success: true, data } })

type Api = Awaited<ReturnType<typeof freshApi>>

// Each screen with its opening's requests and commands, the text of its pending state and of its answer.
const SCREENS: {
  path: string
  script: (api: Api) => void
  pending: string
  answered: string
  requests: string[]
  commands: string[]
}[] = [
  {
    path: '/server',
    script: (api) => api.reply('/api/status', ok({ online: true, ping: 42, players: { online: 2, max: 50, list: ['Aube'] } })),
    pending: 'Statut serveur en attente.',
    answered: '2/50 joueurs · 42 ms',
    requests: ['/api/status'],
    commands: [],
  },
  {
    path: '/updates',
    script: (api) => {
      api.ipc.script('detect_platform', { value: LINUX }).script('app:version', { value: '2.0.31' })
      api.ipc.script('check_for_update', { value: { available: false } })
      api.reply('/api/updates', ok({ version: '2.0.31', changelog: 'Correctifs' }))
    },
    pending: 'Vérification…',
    answered: 'Dernière publication serveur: launcher v2.0.31 · Correctifs',
    requests: ['/api/updates'],
    commands: ['detect_platform'],
  },
  {
    path: '/admin',
    script: (api) => {
      api.ipc.store.set('ov-admin-api-key', { value: sealToken('k-1'), encrypted: true })
      api.reply('/api/admin/metrics/readiness', ok({ overall: 'ready', checks: {} }))
      api.reply('/api/admin/metrics', ok({ routes: [] }))
    },
    pending: 'Renseigne la clé admin puis lance une vérification.',
    answered: 'READY',
    requests: ['/api/admin/metrics/readiness', '/api/admin/metrics'],
    commands: ['local_store_get', 'decrypt_token'],
  },
]

async function openFrom(path: string, script: (api: Api) => void) {
  const api = await freshApi()
  await import('../src/native/shell/app')
  script(api)
  const { AppRoutes } = await import('../src/frame/App')
  const { useAccountStore } = await import('../src/stores/accountStore')
  const { useSettingsStore } = await import('../src/stores/settingsStore')
  useAccountStore.setState({ state: { mode: 'microsoft', username: 'Aube', offlineUsername: '', uuid: 'u', accessToken: 'a', sessionToken: 's', userType: 'msa', encrypted: false } })
  useSettingsStore.setState((s) => ({ settings: { ...s.settings, setupCompleted: true } }))
  render(
    <MemoryRouter initialEntries={[path]}>
      <Links />
      <AppRoutes />
    </MemoryRouter>,
  )
  await act(() => settle(40))
  // Every text the page shows from here on.
  const seen: string[] = []
  const watch = new MutationObserver(() => seen.push(document.body.textContent ?? ''))
  watch.observe(document.body, { childList: true, subtree: true, characterData: true })
  const before = { requests: api.log.length, calls: api.ipc.calls.length }
  return { ...api, seen, watch, before }
}

describe('screens opened by a navigation', () => {
  test.each(SCREENS)('$path shows first with its answer, each request and command asked once', async (s) => {
    const { log, ipc, seen, watch, before } = await openFrom('/profiles', s.script)
    await act(async () => {
      go(s.path)
      await settle(60)
    })
    watch.disconnect()
    expect(document.body.textContent).toContain(s.answered)
    expect(seen.some((text) => text.includes(s.pending))).toBe(false)
    expect(log.slice(before.requests).map((r) => r.url).filter((url) => s.requests.includes(url)).sort()).toEqual([...s.requests].sort())
    const asked = ipc.calls.slice(before.calls).map((c) => c.key)
    for (const command of s.commands) expect(asked.filter((k) => k === command)).toEqual([command])
  })

  test('a staff report slower than the hold: the screen shows waiting, then the key and reports, asked once', async () => {
    const slow = SCREENS[2]
    const { log, ipc, reply } = await openFrom('/profiles', slow.script)
    vi.useFakeTimers()
    reply('/api/admin/metrics/readiness', { ...ok({ overall: 'ready', checks: {} }), delayMs: OPENING_HOLD_MS * 2 })
    const before = log.length
    await act(() => go('/admin'))
    await act(() => vi.advanceTimersByTimeAsync(OPENING_HOLD_MS))
    expect(screen.getByText(slow.pending)).toBeTruthy()
    await act(() => vi.advanceTimersByTimeAsync(OPENING_HOLD_MS))
    expect(screen.getByText('READY')).toBeTruthy()
    expect((screen.getByPlaceholderText('API key backend') as HTMLInputElement).value).toBe('k-1')
    expect(log.length - before).toBe(2)
    expect(ipc.callsOf('decrypt_token')).toHaveLength(1)
  })
})

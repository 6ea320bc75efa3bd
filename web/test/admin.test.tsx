import { waitFor } from '@testing-library/dom'
import { act, fireEvent, render, screen } from '@testing-library/react'
import { afterEach, describe, expect, test } from 'vitest'

import { sealToken } from './fakeIpc'
import { mountLive, settle } from './page'
import { freshApi } from './scriptedApi'

;(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true

async function freshAdmin(options: { shell?: boolean } = {}) {
  const api = await freshApi(options)
  const key = await import('../src/screens/admin/adminKey')
  const display = await import('../src/screens/admin/adminDisplay')
  return { ...api, key, display }
}

afterEach(() => {
  window.localStorage.clear()
})

const KEY = 'ov-admin-api-key'

describe('staff display rules', () => {
  test('status texts, pills and the target', async () => {
    const { display } = await freshAdmin()
    const statuses = ['ok', 'ready', 'down', 'blocked', 'degraded', undefined]
    expect(statuses.map(display.statusText)).toEqual(['OK', '—', 'DOWN', '—', 'DÉGRADÉ', '—'])
    expect(statuses.map((s) => display.statusPillClass(s).replace('status-pill ', ''))).toEqual([
      'success', 'success', 'danger', 'danger', 'warning', 'warning',
    ])
    expect(
      [
        { modLoader: { label: 'NeoForge 21.1.77', type: 'neoforge', version: '1' } },
        { modLoader: { type: 'neoforge', version: '21.1.77' } },
        { modLoader: { type: 'zzz', version: '2' } },
        { forge: '47.2.0' },
        {},
        undefined,
      ].map(display.targetLabel),
    ).toEqual(['NeoForge 21.1.77', 'NeoForge 21.1.77', 'Vanilla 2', 'Forge 47.2.0', '—', '—'])
  })
})

describe('staff key', () => {
  test.each([
    ['an encrypted record', { value: sealToken('k-1'), encrypted: true }, 'k-1', true],
    ['an undecryptable record', { value: 'garbage', encrypted: true }, null, true],
    ['a record with a number', { value: 5, encrypted: true }, null, true],
    ['a record not marked encrypted', { value: 'k-1', encrypted: false }, null, true],
    ['nothing', undefined, null, true],
    ['an encrypted record outside the shell', { value: sealToken('k-1'), encrypted: true }, null, false],
  ])('loading %s', async (_name, record, expected, shell) => {
    const { ipc, key } = await freshAdmin({ shell })
    if (record !== undefined) ipc.store.set(KEY, record)
    expect(await key.loadAdminKey()).toBe(expected)
  })

  test('a plain key of an older version is yielded and saved again encrypted', async () => {
    const { ipc, key } = await freshAdmin()
    ipc.store.set(KEY, 'clair-123')
    expect(await key.loadAdminKey()).toBe('clair-123')
    expect(ipc.store.get(KEY)).toEqual({ value: sealToken('clair-123'), encrypted: true })
  })

  test('saving: a vault failure has its own text; outside the shell the storage refuses', async () => {
    const inShell = await freshAdmin()
    inShell.ipc.script('encrypt_token', { error: 'Coffre local indisponible' })
    await expect(inShell.key.saveAdminKey('k')).rejects.toThrow('Stockage sécurisé indisponible : la clé admin n’a pas été enregistrée.')
    expect(inShell.ipc.store.has(KEY)).toBe(false)
    const outside = await freshAdmin({ shell: false })
    await expect(outside.key.saveAdminKey('k')).rejects.toThrow(outside.storage.STORE_OUTSIDE_SHELL_TEXT)
  })
})

const readiness = (overall: string) => ({
  overall,
  generatedAt: '2026-01-15T10:00:00Z',
  launcher: { version: '2.0.31', expectedVersion: '2.0.31', versionOk: true, platforms: ['linux-x64'], urlChecks: {} },
  checks: { manifest: 'ok', bridge: 'degraded' },
  nextActions: [],
})
const metrics = {
  totalRequests: 120, totalErrors: 9, errorRate: 0.075, avgResponseMs: 31, activeAuthFlows: 2, startedAt: '2026-01-15T08:00:00Z',
  routes: Array.from({ length: 7 }, (_, i) => ({ path: `/api/r${i}`, count: 10 - i, avgMs: 5, errors: 0 })),
  recentErrors: Array.from({ length: 9 }, (_, i) => ({ path: `/api/e${i}`, statusCode: 500 + i, timestamp: `t${i}` })),
}

// What the store holds for the key as each request leaves.
function storeAtEachRequest(ipc: Awaited<ReturnType<typeof freshAdmin>>['ipc'], client: Awaited<ReturnType<typeof freshAdmin>>['client']) {
  const adapter = client.http.defaults.adapter as (c: unknown) => Promise<unknown>
  const stored: unknown[] = []
  client.http.defaults.adapter = (config: unknown) => {
    stored.push(ipc.store.get(KEY))
    return adapter(config)
  }
  return stored
}

describe('staff screen', () => {
  test('an older clear key moves into the store encrypted before the first fetch; only data is required', async () => {
    const { ipc, client, reply, log } = await freshAdmin()
    const { AdminScreen } = await import('../src/screens/admin/AdminScreen')
    window.localStorage.setItem(KEY, 'legacy-key')
    reply('/api/admin/metrics/readiness', { body: { data: readiness('ready') } })
    reply('/api/admin/metrics', { body: { data: metrics } })
    const storedAtRequest = storeAtEachRequest(ipc, client)
    render(<AdminScreen />)
    await act(() => settle(40))
    expect(window.localStorage.getItem(KEY)).toBeNull()
    expect(storedAtRequest).toEqual([{ value: sealToken('legacy-key'), encrypted: true }, { value: sealToken('legacy-key'), encrypted: true }])
    expect(log.map((r) => [r.url, r.params ?? null, (r.headers as Record<string, string>).Authorization, r.timeout])).toEqual([
      ['/api/admin/metrics/readiness', { deep: '1' }, 'legacy-key', 30000],
      ['/api/admin/metrics', null, 'legacy-key', 20000],
    ])
    expect(screen.getByText('READY').className).toBe('status-pill success')
    expect(screen.getByText('/api/r4')).toBeTruthy()
    expect(screen.queryByText('/api/r5')).toBeNull()
    expect(screen.queryByText('/api/e3')).toBeNull()
    expect(screen.getByText('/api/e4')).toBeTruthy()
    expect(screen.getByText('8%')).toBeTruthy()
    expect(screen.getByText('Active le mode profond pour contrôler les URLs.')).toBeTruthy()

    // A refused key keeps the last reports and shows the API's text; the key sent is the one typed.
    reply('/api/admin/metrics/readiness', { status: 401, body: { success: false, error: 'Clé admin invalide' } })
    fireEvent.click(screen.getByLabelText('Vérification profonde des URLs de téléchargement'))
    fireEvent.change(screen.getByPlaceholderText('API key backend'), { target: { value: '  autre-clé ' } })
    fireEvent.click(screen.getByText('Rafraîchir'))
    await act(() => settle(40))
    expect(screen.getByRole('alert').textContent).toBe('Clé admin invalide')
    expect(screen.getByText('READY')).toBeTruthy()
    expect(log.slice(2).map((r) => [r.url, r.params ?? null, (r.headers as Record<string, string>).Authorization, r.timeout])).toEqual([
      ['/api/admin/metrics/readiness', null, 'autre-clé', 20000],
      ['/api/admin/metrics', null, 'autre-clé', 20000],
    ])
  })

  test('a key read from the store is not written again before its fetch; another typed key is, before its own', async () => {
    const { ipc, client, reply, log } = await freshAdmin()
    const { AdminScreen } = await import('../src/screens/admin/AdminScreen')
    ipc.store.set(KEY, { value: sealToken('k-stored'), encrypted: true })
    reply('/api/admin/metrics/readiness', { body: { data: readiness('ready') } })
    reply('/api/admin/metrics', { body: { data: metrics } })
    const storedAtRequest = storeAtEachRequest(ipc, client)
    render(<AdminScreen />)
    await act(() => settle(40))
    expect(ipc.callsOf('encrypt_token')).toEqual([])
    expect(ipc.callsOf('local_store_set')).toEqual([])
    expect(log.map((r) => (r.headers as Record<string, string>).Authorization)).toEqual(['k-stored', 'k-stored'])

    fireEvent.change(screen.getByPlaceholderText('API key backend'), { target: { value: 'k-new' } })
    fireEvent.click(screen.getByText('Rafraîchir'))
    await act(() => settle(40))
    expect(storedAtRequest.slice(2)).toEqual([{ value: sealToken('k-new'), encrypted: true }, { value: sealToken('k-new'), encrypted: true }])
    fireEvent.click(screen.getByText('Rafraîchir'))
    await act(() => settle(40))
    expect(ipc.callsOf('encrypt_token')).toHaveLength(1)
    expect(log).toHaveLength(6)
  })

  test('outside the shell the clear key stays where it is and the refresh stops with the storage text', async () => {
    const { storage, log } = await freshAdmin({ shell: false })
    const { AdminScreen } = await import('../src/screens/admin/AdminScreen')
    window.localStorage.setItem(KEY, 'legacy-key')
    render(<AdminScreen />)
    await act(() => settle(40))
    expect(window.localStorage.getItem(KEY)).toBe('legacy-key')
    expect(screen.getByRole('alert').textContent).toBe(storage.STORE_OUTSIDE_SHELL_TEXT)
    expect(log).toEqual([])
  })

  test('a metrics report without figures shows "—" for each, the error rate too', async () => {
    const { ipc, reply } = await freshAdmin()
    const { AdminScreen } = await import('../src/screens/admin/AdminScreen')
    ipc.store.set(KEY, { value: sealToken('k-stored'), encrypted: true })
    reply('/api/admin/metrics/readiness', { body: { data: readiness('ok') } })
    reply('/api/admin/metrics', { body: { data: { routes: [], recentErrors: [] } } })
    const unmount = mountLive(<AdminScreen />)
    try {
      const value = (label: string) =>
        [...document.querySelectorAll('.kv-row')].find((r) => r.firstChild?.textContent === label)?.lastChild?.textContent
      await waitFor(() => expect(value('Taux erreur')).toBeDefined())
      expect(['Requêtes', 'Erreurs', 'Taux erreur', 'Auth Microsoft actives'].map(value)).toEqual(['—', '—', '—', '—'])
    } finally {
      unmount()
    }
  })
})

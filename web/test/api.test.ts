import { afterEach, describe, expect, test, vi } from 'vitest'

import { rawDataText } from '../src/api/client'
import { freshApi } from './scriptedApi'

afterEach(() => vi.useRealTimers())

describe('client', () => {
  test.each([
    ['https://api.ombrel-vale.test', 'https://api.ombrel-vale.test'],
    ['https://api.ombrel-vale.test/', 'https://api.ombrel-vale.test'],
    ['http://api.ombrel-vale.test', 'Configuration API production invalide: '],
    ['https://api.ombrel-vale.test/v1', 'Configuration API production invalide: '],
    ['https://api.ombrel-vale.test/?x=1', 'Configuration API production invalide: '],
    ['https://evil.example', 'Configuration API production invalide: '],
    ['pas une url', 'Configuration API invalide: '],
  ])('base %s', async (value, expected) => {
    const { client } = await freshApi()
    const run = () => client.checkedApiBase(value, 'api.ombrel-vale.test')
    if (expected.startsWith('https')) expect(run()).toBe(expected)
    else expect(run).toThrow(expected)
  })

  test.each([
    ['503', { status: 503, body: { message: 'maintenance' } }, 'Le serveur Ombrel Vale est en maintenance. Réessayez dans quelques minutes.'],
    ['500', { status: 500, body: 'oops' }, 'Erreur serveur Ombrel Vale. Le staff a été notifié. Réessayez plus tard.'],
    ['404 with an error text', { status: 404, body: { success: false, error: 'Route inconnue' } }, 'Route inconnue'],
    ['404 with a message', { status: 404, body: { message: 'Introuvable', error: 'x' } }, 'Introuvable'],
    ['garbage with 200', { body: '<html>' }, 'Réponse API invalide'],
    ['success false', { body: { success: false, error: { message: 'Refusé' } } }, 'Refusé'],
    ['no data', { body: { success: true } }, 'Réponse API invalide'],
    ['timeout', { network: true }, 'Impossible de contacter le serveur Ombrel Vale. Vérifiez votre connexion internet.'],
  ])('GET with %s', async (_name, reply, message) => {
    const api = await freshApi()
    api.reply('/api/status', reply)
    await expect(api.endpoints.getServerStatus()).rejects.toThrow(new Error(message))
  })

  test('limits and shapes of the calls', async () => {
    const api = await freshApi()
    const ok = { body: { success: true, data: {} } }
    for (const url of ['/api/news', '/api/auth/logout', '/api/admin/metrics/readiness', '/api/auth/session/a%2Fb%20c']) api.reply(url, ok)
    await api.endpoints.getNews(5)
    await api.endpoints.logoutSession('ST')
    await api.endpoints.getAdminReadiness('Bearer k', true)
    await api.endpoints.getAuthSession('a/b c')
    expect(api.log.map((l) => [l.method, l.url, l.params ?? l.data, l.timeout])).toEqual([
      ['get', '/api/news', { limit: 5 }, 20000],
      ['post', '/api/auth/logout', { sessionToken: 'ST' }, 5000],
      ['get', '/api/admin/metrics/readiness', { deep: '1' }, 30000],
      ['get', '/api/auth/session/a%2Fb%20c', undefined, 20000],
    ])
    expect((api.log[2].headers as Record<string, string>).Authorization).toBe('Bearer k')
    const header = (i: number, name: string) => (api.log[i].headers as Record<string, unknown>)[name]
    expect([0, 1].map((i) => [header(i, 'Accept'), header(i, 'Content-Type')])).toEqual([
      ['application/json, text/plain, */*', undefined],
      ['application/json, text/plain, */*', 'application/json'],
    ])
  })

  test("the manifest keeps its raw data text for the core", async () => {
    const api = await freshApi()
    const data = '{"id":"ov","version":"1.0","big":9007199254740993,"files":[]}'
    api.reply('/api/manifest', { body: `{"success": true, "data": ${data} , "meta": {"x": [1, "]"]}}` })
    const manifest = await api.endpoints.getManifest('linux-x64', true)
    expect(api.registry.manifestRawOf(manifest)).toBe(data)
    expect(api.log[0].params).toEqual({ platform: 'linux-x64', refresh: '1' })
  })

  test.each([
    ['{"success":true,"data":{"a":"x\\"}{","b":["\\\\",{"c":"]"}]}}', '{"a":"x\\"}{","b":["\\\\",{"c":"]"}]}'],
    ['{ "meta" : {"s":"\\"data\\":1"}, "data" :\n [1, [2, {"k": "}"}]] ,"z":0 }', '[1, [2, {"k": "}"}]]'],
    ['{"success":true,"data":-1.5e3}', '-1.5e3'],
    ['{"success":true,"data":"a\\\\"}', '"a\\\\"'],
    ['{"success":true,"data":null,"x":"}"}', 'null'],
    ['{"success":true}', null],
  ])('raw data text of %s', (text, raw) => {
    expect(rawDataText(text)).toBe(raw)
    if (raw !== null) expect(JSON.parse(raw)).toEqual(JSON.parse(text).data)
  })

  test('a manifest load started early is taken by the next load of its platform, once', async () => {
    const api = await freshApi()
    const loads = await import('../src/launch/manifestLoad')
    api.reply('/api/manifest', { body: { success: true, data: { id: 'ov', version: '1.0', files: [] } } })
    loads.startEarlyManifestLoad('linux-x64')
    loads.startEarlyManifestLoad('linux-x64')
    expect(api.log).toHaveLength(1)
    expect((await loads.fetchManifestWithFallback('linux-x64')).manifest.version).toBe('1.0')
    expect(api.log).toHaveLength(1)
    await loads.fetchManifestWithFallback('linux-x64')
    await loads.fetchManifestWithFallback('windows-x64')
    expect(api.log.map((r) => r.params)).toEqual([{ platform: 'linux-x64' }, { platform: 'linux-x64' }, { platform: 'windows-x64' }])
  })

  test('an early load is not taken by a refresh or another platform', async () => {
    const api = await freshApi()
    const loads = await import('../src/launch/manifestLoad')
    api.reply('/api/manifest', { body: { success: true, data: { id: 'ov', version: '1.0', files: [] } } })
    loads.startEarlyManifestLoad('linux-x64')
    await loads.fetchManifestWithFallback('linux-x64', true)
    await loads.fetchManifestWithFallback('windows-x64')
    expect(api.log.map((r) => r.params)).toEqual([{ platform: 'linux-x64' }, { platform: 'linux-x64', refresh: '1' }, { platform: 'windows-x64' }])
  })

  test.each([
    ['news', { body: { success: true, data: [{ id: 'n1' }] } }, [{ id: 'n1' }]],
    ['failed news', { status: 500, body: {} }, null],
  ])("the home's first refresh begun early, with %s: shown once both ended, stored, taken once", async (_n, news, shown) => {
    const api = await freshApi()
    const first = await import('../src/screens/home/homeFirstLoad')
    const loads = await import('../src/launch/manifestLoad')
    const { useModpackStore } = await import('../src/stores/modpackStore')
    api.reply('/api/manifest', { body: { success: true, data: { id: 'ov', version: '1.0', files: [] } }, delayMs: 20 })
    api.reply('/api/news', news)
    first.startHomeFirstLoad('linux-x64')
    first.startHomeFirstLoad('linux-x64')
    expect(first.homeFirstLoadDone()).toBeNull()
    await vi.waitFor(() => expect(first.homeFirstLoadDone()).not.toBeNull())
    expect(first.homeFirstLoadDone()).toMatchObject({ load: { source: 'remote', manifest: { version: '1.0' } }, news: shown })
    expect(useModpackStore.getState().manifest?.version).toBe('1.0')
    expect(await first.takeHomeNews()).toEqual(shown)
    expect((await loads.fetchManifestWithFallback('linux-x64')).manifest.version).toBe('1.0')
    expect(api.log.map((r) => r.url)).toEqual(['/api/manifest', '/api/news'])
    expect(first.homeFirstLoadDone()).toBeNull()
    await first.takeHomeNews()
    expect(api.log.map((r) => r.url)).toEqual(['/api/manifest', '/api/news', '/api/news'])
  })
})

describe('Microsoft session', () => {
  const HOUR = 3_600_000
  const state = (uuid: string, hoursLeft: number, extra = {}) => ({
    mode: 'microsoft', username: 'Aube', offlineUsername: '', uuid, accessToken: 'AT-old', sessionToken: 'ST-old',
    expiresAt: new Date(Date.now() + hoursLeft * HOUR).toISOString(), userType: 'msa', encrypted: false, ...extra,
  }) as const
  const renewed = (uuid: string, extra = {}) => ({
    success: true, data: { username: 'Aube', uuid, accessToken: 'AT-new', sessionToken: 'ST-new', expiresAt: new Date(Date.now() + 24 * HOUR).toISOString(), ...extra },
  })

  test.each([
    ['exactly 6 h left is renewed', 6, { body: renewed('u-1') }, 'AT-new', 'ST-new', 1],
    ['7 h left is kept', 7, { body: renewed('u-1') }, 'AT-old', 'ST-old', 0],
    ['another uuid is refused', 30 / 3600, { body: renewed('u-2') }, 'Réponse de renouvellement Microsoft incomplète. Réessayez dans quelques instants.', null, 1],
    ['case and dashes aside the uuid matches', 1, { body: renewed('ABCD-EF') }, 'AT-new', 'ST-new', 1],
    ['an answer without sessionToken keeps the old one', 1, { body: renewed('abcdef', { sessionToken: undefined }) }, 'AT-new', 'ST-old', 1],
    ['429 with 2 h left keeps the old state', 2, { status: 429, body: {} }, 'AT-old', 'ST-old', 1],
    ['401 marks re-authentication', 2, { status: 401, body: {} }, 'Votre autorisation Microsoft a expiré. Reconnectez-vous une fois.', null, 1],
    ['a failed renewal with 30 s left fails', 30 / 3600, { status: 500, body: {} }, 'Erreur serveur Ombrel Vale. Le staff a été notifié. Réessayez plus tard.', null, 1],
  ])('%s', async (_name, hours, reply, token, sessionToken, posts) => {
    const api = await freshApi()
    const uuid = _name.includes('case') || _name.includes('sessionToken') ? 'abcdef' : 'u-1'
    await api.accounts.useAccountStore.getState().setMicrosoft(state(uuid, hours))
    api.reply('/api/auth/refresh', reply)
    const result = await api.session.microsoftSession.ensureMicrosoftSession().catch((e: Error) => e)
    if (sessionToken === null) {
      expect((result as Error).message).toBe(token)
    } else {
      expect(result).toMatchObject({ accessToken: token, sessionToken })
      expect(api.accounts.useAccountStore.getState().state).toMatchObject({ accessToken: token, sessionToken })
    }
    expect(api.log.filter((l) => l.url === '/api/auth/refresh').length).toBe(posts)
    const entry = api.accounts.useAccountStore.getState().accounts[0]
    expect(entry.requiresReauth === true).toBe(_name.startsWith('401'))
  })

  test('two callers share one POST', async () => {
    const api = await freshApi()
    await api.accounts.useAccountStore.getState().setMicrosoft(state('u-1', 1))
    api.reply('/api/auth/refresh', { body: renewed('u-1'), delayMs: 20 })
    const m = api.session.microsoftSession
    const [a, b] = await Promise.all([m.ensureMicrosoftSession(), m.forceMicrosoftSessionRefresh()])
    expect(a).toBe(b)
    expect(api.log.filter((l) => l.url === '/api/auth/refresh').length).toBe(1)
  })

  test('a switch during a slow renewal keeps the new account', async () => {
    const api = await freshApi()
    const store = api.accounts.useAccountStore
    await store.getState().setMicrosoft(state('u-2', 48, { sessionToken: 'ST-2' }))
    await store.getState().setMicrosoft(state('u-1', 1))
    api.reply('/api/auth/refresh', { body: renewed('u-1'), delayMs: 30 })
    const pending = api.session.microsoftSession.ensureMicrosoftSession().catch((e: Error) => e)
    await store.getState().switchAccount('ms-u-2')
    const result = await pending
    expect(store.getState().state).toMatchObject({ uuid: 'u-2', sessionToken: 'ST-2' })
    expect(result).not.toHaveProperty('accessToken', 'AT-new')
  })

  test('a state without a session token needs a new sign-in', async () => {
    const api = await freshApi()
    await api.accounts.useAccountStore.getState().setMicrosoft(state('u-1', 48, { sessionToken: undefined }))
    await expect(api.session.microsoftSession.ensureMicrosoftSession()).rejects.toBeInstanceOf(api.session.MicrosoftSessionExpiredError)
    expect(api.accounts.useAccountStore.getState().state.mode).toBe('none')
    await expect(api.session.microsoftSession.ensureMicrosoftSession()).rejects.toThrow('Aucune session Microsoft active.')
  })

  test('sign-in: the address, completion checks, and logout when the account is removed', async () => {
    const api = await freshApi()
    api.ipc.script('shell:open', { value: null })
    await api.session.microsoftSession.startAuthFlow('f 1', true)
    expect(api.ipc.callsOf('shell:open').length).toBe(1)
    expect(api.ipc.callsOf('shell:open')[0].args.path).toBe('https://api.ombrel-vale.test/auth/microsoft?flowId=f%201&prompt=select_account')
    const m = api.session.microsoftSession
    await expect(m.completeMicrosoftAuth({ status: 'error', message: 'Compte refusé' })).rejects.toThrow('Compte refusé')
    await expect(m.completeMicrosoftAuth({ status: 'success' })).rejects.toThrow('Session Microsoft incomplète.')
    const session = renewed('u-1').data
    await expect(m.completeMicrosoftAuth({ status: 'success', session: { ...session, sessionToken: undefined } })).rejects.toThrow(
      'La session Microsoft persistante n’a pas pu être créée. Réessayez dans quelques instants.',
    )
    await m.completeMicrosoftAuth({ status: 'success', session })
    api.reply('/api/auth/logout', { network: true })
    await api.accounts.useAccountStore.getState().removeAccount('ms-u-1')
    expect(api.log.at(-1)).toMatchObject({ url: '/api/auth/logout', data: { sessionToken: 'ST-new' } })
  })
})

describe('early server status', () => {
  const status = { success: true, data: { online: true, ping: 12 } }

  test('the first read takes the early request; the next ones ask again', async () => {
    const api = await freshApi()
    const early = await import('../src/screens/login/earlyStatus')
    api.reply('/api/status', { body: status })
    early.startEarlyServerStatus()
    early.startEarlyServerStatus()
    expect(api.log).toHaveLength(1)
    expect((await early.readServerStatus()).ping).toBe(12)
    expect(api.log).toHaveLength(1)
    await early.readServerStatus()
    expect(api.log).toHaveLength(2)
  })

  test.each([
    ['a fresh early failure is the first read', 1_000, 1],
    ['a stale early read is dropped for a new request', 6_000, 2],
  ])('%s', async (_, age, requests) => {
    const api = await freshApi()
    const early = await import('../src/screens/login/earlyStatus')
    api.reply('/api/status', { status: 500, body: {} }, { body: status })
    early.startEarlyServerStatus(() => 0)
    const read = early.readServerStatus(() => age)
    if (requests === 1) await expect(read).rejects.toThrow()
    else expect((await read).online).toBe(true)
    expect(api.log).toHaveLength(requests)
  })
})

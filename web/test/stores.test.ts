import { afterEach, describe, expect, test, vi } from 'vitest'

import { isMemoryUserSet, userConcurrency, defaultJavaSettings, defaultGeneralSettings } from '../src/stores/settingsRecords'
import type { SettingsState } from '../src/stores/settingsStore'
import { DECRYPT_FAILED, sealToken, VAULT_LOCKED } from './fakeIpc'
import { freshPage, settle } from './page'

afterEach(() => vi.useRealTimers())

const LEGACY = ['-XX:+UseG1GC', '-XX:+ParallelRefProcEnabled', '-Dfile.encoding=UTF-8']

describe('settings', () => {
  test.each([
    ['nothing stored keeps defaults and writes nothing', undefined, {}, false],
    ['"lowend" loads as standard', { general: { performanceProfile: 'lowend', gameLanguage: 'auto', gameLanguagePending: false }, java: { gcDefaultsMigrated: true } }, { performanceProfile: 'standard' }, false],
    ['"lowEnd" stays', { general: { performanceProfile: 'lowEnd', gameLanguage: 'auto', gameLanguagePending: false }, java: { gcDefaultsMigrated: true } }, { performanceProfile: 'lowEnd' }, false],
    ['legacy JVM list migrates and is written back', { general: { gameLanguage: 'auto', gameLanguagePending: false }, java: { jvmArgs: LEGACY } }, { jvmArgs: ['-Dfile.encoding=UTF-8'] }, true],
    ['legacy list already migrated stays', { general: { gameLanguage: 'auto', gameLanguagePending: false }, java: { jvmArgs: LEGACY, gcDefaultsMigrated: true } }, { jvmArgs: LEGACY }, false],
    ['a stored game language is forced back', { general: { gameLanguage: 'fr_fr', gameLanguagePending: false }, java: { gcDefaultsMigrated: true } }, { gameLanguage: 'auto' }, true],
    ['a JVM list that is not a list becomes the default', { general: { gameLanguage: 'auto', gameLanguagePending: false }, java: { jvmArgs: null, gcDefaultsMigrated: true } }, { jvmArgs: ['-Dfile.encoding=UTF-8'] }, false],
  ])('hydrate: %s', async (_name, stored, expected, rewritten) => {
    const { ipc, settings } = await freshPage()
    if (stored !== undefined) ipc.store.set('settings', stored)
    await settings.useSettingsStore.getState().hydrate()
    const s = settings.useSettingsStore.getState()
    expect(s.initialized).toBe(true)
    expect({ ...s.settings.general, ...s.settings.java }).toMatchObject(expected)
    expect(ipc.callsOf('local_store_set').length).toBe(rewritten ? 1 : 0)
    if (stored === undefined) expect(ipc.store.has('settings')).toBe(false)
  })

  test('a failed read fails hydrate and leaves the store uninitialised', async () => {
    const { ipc, settings } = await freshPage()
    ipc.script('local_store_get', { error: 'Magasin illisible' })
    await expect(settings.useSettingsStore.getState().hydrate()).rejects.toThrow('Magasin illisible')
    expect(settings.useSettingsStore.getState().initialized).toBe(false)
  })

  test('patches: game language pinned, memory mode rules, install root clears the install path and its report', async () => {
    const { ipc, settings, modpack } = await freshPage()
    const store = settings.useSettingsStore
    const report = { valid: true, missing: [], corrupted: [], stale: [], checkedAt: 'now' }
    modpack.useModpackStore.setState({ installPath: '/old', verification: report })
    await store.getState().patchGeneral({ gameLanguage: 'fr_fr', installRoot: '' })
    expect(modpack.useModpackStore.getState()).toMatchObject({ installPath: '/old', verification: report })
    // The new folder is not the one the report looked at.
    await store.getState().patchGeneral({ installRoot: '/jeux' })
    expect(modpack.useModpackStore.getState()).toMatchObject({ installPath: null, verification: null })
    expect((ipc.store.get('settings') as { general: { gameLanguage: string } }).general.gameLanguage).toBe('auto')

    await store.getState().patchJava({ minMemoryMb: 2048 })
    let java = store.getState().settings.java
    expect([java.memoryMode, java.memoryUserSet, isMemoryUserSet(java)]).toEqual([undefined, false, true])
    await store.getState().patchJava({ memoryMode: 'manual' })
    java = store.getState().settings.java
    expect([java.memoryMode, java.memoryUserSet]).toEqual(['manual', true])
    await store.getState().patchJava({ memoryMode: 'auto' })
    java = store.getState().settings.java
    expect([java.memoryMode, java.memoryUserSet, isMemoryUserSet(java)]).toEqual(['auto', false, false])
  })

  test('writes A (slow) then B reach the store in that order', async () => {
    vi.useFakeTimers()
    const { ipc, settings } = await freshPage()
    ipc.script('local_store_set', (args) => {
      const root = (args.value as { general: { installRoot: string } }).general.installRoot
      return { delayMs: root === 'A' ? 500 : 1 }
    })
    const a = settings.useSettingsStore.getState().patchGeneral({ installRoot: 'A' })
    const b = settings.useSettingsStore.getState().patchGeneral({ installRoot: 'B' })
    await vi.advanceTimersByTimeAsync(1000)
    await Promise.all([a, b])
    const [first, second] = ipc.callsOf('local_store_set')
    expect(second.at - first.at).toBeGreaterThanOrEqual(500)
    expect((ipc.store.get('settings') as { general: { installRoot: string } }).general.installRoot).toBe('B')
  })

  test('setPerformanceProfile rolls back a failed write and passes the failure on', async () => {
    const { ipc, settings } = await freshPage()
    ipc.script('local_store_set', { error: 'disque plein', once: true })
    await expect(settings.useSettingsStore.getState().setPerformanceProfile('lowEnd')).rejects.toThrow('disque plein')
    expect(settings.useSettingsStore.getState().settings.general.performanceProfile).toBe('standard')
    expect((ipc.store.get('settings') as { general: { performanceProfile: string } }).general.performanceProfile).toBe('standard')
  })

  // The mods on disk follow the profile: a report made under another one no longer says what the files are.
  test.each([
    ['setPerformanceProfile to another profile drops the held report', (s: SettingsState) => s.setPerformanceProfile('lowEnd'), false],
    ['patchGeneral to another profile drops it too', (s: SettingsState) => s.patchGeneral({ performanceProfile: 'lowEnd' }), false],
    ['patchGeneral to the same profile keeps it', (s: SettingsState) => s.patchGeneral({ performanceProfile: 'standard' }), true],
    ['patchGeneral of another field keeps it', (s: SettingsState) => s.patchGeneral({ deltaUpdates: false }), true],
  ])('%s', async (_name, change, kept) => {
    const { settings, modpack } = await freshPage()
    const report = { valid: true, missing: [], corrupted: [], stale: [], checkedAt: 'now' }
    modpack.useModpackStore.setState({ installPath: '/m/current', verification: report })
    await change(settings.useSettingsStore.getState())
    expect(modpack.useModpackStore.getState()).toMatchObject({ installPath: '/m/current', verification: kept ? report : null })
  })

  test('other failed writes keep the change; reset clears setup and legal acceptance', async () => {
    const { ipc, settings } = await freshPage()
    const store = settings.useSettingsStore
    await store.getState().markLegalAccepted('1.0')
    await store.getState().markSetupCompleted()
    expect(store.getState().settings).toMatchObject({ privacyAccepted: true, ageConfirmed: true, legalAcceptedVersion: '1.0', setupCompleted: true })
    ipc.script('local_store_set', { error: 'disque plein', once: true })
    await expect(store.getState().setJavaPath('/j/bin/java')).rejects.toThrow('disque plein')
    expect(store.getState().settings.java.path).toBe('/j/bin/java')
    await store.getState().reset()
    expect(store.getState().settings).toMatchObject({ setupCompleted: false, privacyAccepted: false, legalAcceptedVersion: null })
  })

  test.each([
    [{ downloadsUserSet: true, maxConcurrentDownloads: 6.6 }, 7],
    [{ downloadsUserSet: true, maxConcurrentDownloads: 0 }, 1],
    [{ downloadsUserSet: true, maxConcurrentDownloads: Number.NaN }, undefined],
    [{ downloadsUserSet: false, maxConcurrentDownloads: 8 }, undefined],
  ])('userConcurrency(%j) = %s', (patch, expected) => {
    expect(userConcurrency({ ...defaultGeneralSettings(), ...patch })).toBe(expected)
  })

  test('isMemoryUserSet without a mode follows the flag and the default sizes', () => {
    expect(isMemoryUserSet(defaultJavaSettings())).toBe(false)
    expect(isMemoryUserSet({ ...defaultJavaSettings(), maxMemoryMb: 8192 })).toBe(true)
    expect(isMemoryUserSet({ ...defaultJavaSettings(), memoryUserSet: true })).toBe(true)
    expect(isMemoryUserSet({ ...defaultJavaSettings(), memoryMode: 'auto', maxMemoryMb: 8192 })).toBe(false)
  })
})

describe('profiles', () => {
  const stored = (profiles: unknown[], extra = {}) => ({ profiles, selectedProfileId: '', ...extra })
  const p = (fields: object) => ({ id: 'p1', name: 'P', gameDir: '', jvmArgs: [], minecraftArgs: [], createdAt: 't', ...fields })

  test.each([
    ['default memory sizes are dropped', stored([p({ minMemoryMb: 4096, maxMemoryMb: 6144 })], { legacyDefaultGcMigrated: true }), { id: 'p1' }, true],
    ['other memory sizes stay', stored([p({ minMemoryMb: 2048, maxMemoryMb: 6144 })], { legacyDefaultGcMigrated: true }), { minMemoryMb: 2048, maxMemoryMb: 6144 }, false],
    ['legacy default G1 list is emptied', stored([p({ id: 'default', jvmArgs: ['-XX:+UseG1GC'] })]), { jvmArgs: [] }, true],
    ['argument lists are always lists', stored([p({ jvmArgs: null, minecraftArgs: undefined })], { legacyDefaultGcMigrated: true }), { jvmArgs: [], minecraftArgs: [] }, true],
  ])('hydrate: %s', async (_name, doc, expected, rewritten) => {
    const { ipc, profiles } = await freshPage()
    ipc.store.set('profiles', doc)
    await profiles.useProfileStore.getState().hydrate()
    const s = profiles.useProfileStore.getState()
    expect(s.profiles[0]).toMatchObject(expected)
    if ('id' in expected) expect(s.profiles[0]).not.toHaveProperty('minMemoryMb')
    expect(s.selectedProfileId).toBe(s.profiles[0].id)
    expect(ipc.callsOf('local_store_set').length).toBe(rewritten ? 1 : 0)
  })

  test('actions: create, duplicate, delete down to the default, touch', async () => {
    const { ipc, profiles } = await freshPage()
    const store = profiles.useProfileStore
    await store.getState().hydrate()
    expect(ipc.store.has('profiles')).toBe(false)
    const created = await store.getState().createProfile()
    expect(created).toMatchObject({ name: 'Nouveau profil', gameDir: '', jvmArgs: [], minecraftArgs: [] })
    await store.getState().touchProfile(created.id)
    await store.getState().duplicateProfile(created.id)
    const copy = store.getState().profiles.at(-1)!
    expect(copy.name).toBe('Nouveau profil (copie)')
    expect(copy.id).not.toBe(created.id)
    expect(copy).not.toHaveProperty('lastUsedAt')
    expect(store.getState().selectedProfileId).toBe(copy.id)

    await store.getState().saveProfile({ ...copy, javaPath: undefined, maxMemoryMb: undefined })
    expect(JSON.stringify(ipc.store.get('profiles'))).not.toMatch(/null/)

    for (const id of store.getState().profiles.map((x) => x.id)) await store.getState().deleteProfile(id)
    expect(store.getState().profiles.map((x) => x.id)).toEqual(['default'])
    expect(store.getState().selectedProfileId).toBe('default')
    expect(ipc.store.get('profiles')).toMatchObject({ selectedProfileId: 'default', legacyDefaultGcMigrated: true })
  })
})

describe('accounts', () => {
  const ms = (uuid: string, extra = {}) => ({
    mode: 'microsoft', username: `Joueur-${uuid}`, offlineUsername: '', uuid, accessToken: `AT-${uuid}`,
    sessionToken: `ST-${uuid}`, expiresAt: '2030-01-01T00:00:00.000Z', userType: 'msa', encrypted: false, ...extra,
  }) as const
  const sealed = (uuid: string) => ({ ...ms(uuid), accessToken: sealToken(`AT-${uuid}`), sessionToken: sealToken(`ST-${uuid}`), encrypted: true })
  const entry = (uuid: string, state: object = sealed(uuid)) => ({ id: `ms-${uuid}`, label: `Joueur-${uuid}`, state, lastUsedAt: 't' })

  test('setMicrosoft stores only encrypted tokens and hydrate gives the clear state back', async () => {
    const first = await freshPage()
    await first.accounts.useAccountStore.getState().setMicrosoft({ ...ms('a'), extra: 'dropped' } as never)
    const text = JSON.stringify([...first.ipc.store.entries()])
    expect(text).not.toMatch(/AT-a|ST-a/)
    expect(first.ipc.store.get('auth')).toMatchObject({ mode: 'microsoft', encrypted: true })
    expect(first.accounts.useAccountStore.getState().vaultDegraded).toBe(false)

    const second = await freshPage()
    for (const [k, v] of first.ipc.store) second.ipc.store.set(k, v)
    await second.accounts.useAccountStore.getState().hydrate()
    const s = second.accounts.useAccountStore.getState()
    expect(s.state).toEqual(ms('a'))
    expect(s.accounts.map((a) => [a.id, a.vaultLocked])).toEqual([['ms-a', false]])
    expect(second.ipc.callsOf('local_store_set')).toEqual([])
  })

  test.each([
    ['an offline "auth" loads as no account', { mode: 'offline', offlineUsername: 'Bob', username: 'Bob' }, [], 'none', [], false],
    ['a damaged current blob marks its entry for re-authentication', { ...sealed('a'), accessToken: 'garbage' }, [entry('a')], 'none', [['ms-a', true, true]], true],
    ['a locked vault keeps the entry for a retry', sealed('a'), [entry('a')], 'none', [['ms-a', true, false]], true],
    ['offline and empty entries are dropped', { mode: 'none' }, [entry('x', { mode: 'offline', offlineUsername: 'x' }), entry('y', { mode: 'none' })], 'none', [], false],
    ['a current account missing from the list is added', sealed('b'), [], 'microsoft', [['ms-b', undefined, undefined]], false],
  ])('hydrate: %s', async (name, auth, list, mode, expected, degraded) => {
    const { ipc, accounts } = await freshPage()
    ipc.store.set('auth', auth)
    ipc.store.set('ov_accounts', list)
    if (name.includes('locked')) ipc.script('decrypt_token', { error: VAULT_LOCKED })
    vi.useFakeTimers()
    const done = accounts.useAccountStore.getState().hydrate()
    await vi.advanceTimersByTimeAsync(5000)
    await done
    const s = accounts.useAccountStore.getState()
    expect(s.state.mode).toBe(mode)
    expect(s.accounts.map((a) => [a.id, a.vaultLocked, a.requiresReauth])).toEqual(expected)
    expect(s.vaultDegraded).toBe(degraded)
  })

  test('removing the current account skips a locked entry and ends the session', async () => {
    const { ipc, accounts } = await freshPage()
    const ended: string[] = []
    accounts.setEndSession(async (token) => {
      ended.push(token)
      throw new Error('réseau coupé')
    })
    ipc.store.set('auth', sealed('a'))
    ipc.store.set('ov_accounts', [entry('a'), entry('b', { ...sealed('b'), accessToken: 'garbage' })])
    const store = accounts.useAccountStore
    await store.getState().hydrate()
    await store.getState().removeAccount('ms-a')
    expect(store.getState().state.mode).toBe('none')
    expect(store.getState().accounts.map((a) => a.id)).toEqual(['ms-b'])
    expect(ended).toEqual(['ST-a'])
  })

  test('switching: re-authentication required, vault texts, and the chosen entry becomes current', async () => {
    const { ipc, accounts } = await freshPage()
    const store = accounts.useAccountStore
    ipc.store.set('ov_accounts', [entry('a'), entry('b')])
    await store.getState().hydrate()
    await store.getState().switchAccount('ms-b')
    expect(store.getState().state).toEqual(ms('b'))
    await store.getState().requireMicrosoftReauthentication()
    const b = store.getState().accounts.find((a) => a.id === 'ms-b')!
    expect(b.requiresReauth).toBe(true)
    expect(b.state).toEqual({ ...ms('b'), accessToken: '', sessionToken: undefined, expiresAt: undefined })
    expect(store.getState().state.mode).toBe('none')
    await expect(store.getState().switchAccount('ms-b')).rejects.toThrow('Reconnexion Microsoft requise pour ce compte.')

    const locked = { ...store.getState().accounts[0], state: sealed('a') }
    store.setState({ accounts: [locked, b] })
    ipc.script('decrypt_token', { error: DECRYPT_FAILED, once: true })
    await expect(store.getState().switchAccount('ms-a')).rejects.toThrow('Ce compte ne peut plus être déchiffré. Reconnectez-vous avec Microsoft.')
    expect(store.getState().vaultDegraded).toBe(true)
    await store.getState().switchAccount('ms-nobody')
    await store.getState().switchAccount('ms-a')
    expect(store.getState().state).toEqual(ms('a'))
  })

  test('a failed encryption writes nothing and marks the vault degraded', async () => {
    const { ipc, accounts } = await freshPage()
    ipc.script('encrypt_token', { error: 'Coffre local indisponible: clé absente' })
    await accounts.useAccountStore.getState().setMicrosoft(ms('a'))
    expect(ipc.callsOf('local_store_set')).toEqual([])
    expect(accounts.useAccountStore.getState().vaultDegraded).toBe(true)
  })

  test('vaultDegraded is not touched once another action changed the state', async () => {
    vi.useFakeTimers()
    const { ipc, accounts } = await freshPage()
    const store = accounts.useAccountStore
    ipc.script('local_store_set', { error: 'disque plein', delayMs: 100, once: true })
    const first = store.getState().setMicrosoft(ms('a'))
    await settle()
    store.setState({ state: { mode: 'none', username: '', offlineUsername: '', uuid: '' } })
    await vi.advanceTimersByTimeAsync(200)
    await first
    expect(store.getState().vaultDegraded).toBe(false)
  })

  test('clear removes the current entry and ends its session', async () => {
    const { accounts } = await freshPage()
    const ended: string[] = []
    accounts.setEndSession(async (token) => void ended.push(token))
    const store = accounts.useAccountStore
    await store.getState().setMicrosoft(ms('a'))
    await store.getState().setMicrosoft(ms('b'))
    await store.getState().clear()
    expect(store.getState().accounts.map((a) => a.id)).toEqual(['ms-a'])
    expect(store.getState().state.mode).toBe('none')
    expect(ended).toEqual(['ST-b'])
  })
})

describe('modpack and game exit', () => {
  test('progress, completion and errors', async () => {
    const { modpack } = await freshPage()
    const store = modpack.useModpackStore
    store.getState().beginSync('/m')
    expect(store.getState()).toMatchObject({ status: 'preparing', installPath: '/m', progress: { currentFile: '', percentage: 0, status: 'preparing' } })
    store.getState().setProgress({ ...store.getState().progress!, status: 'downloading', percentage: 40 })
    store.getState().setError('')
    expect(store.getState().status).toBe('downloading')
    store.getState().setError('Espace disque insuffisant : 2 Go requis')
    expect(store.getState()).toMatchObject({ status: 'failed', progress: { status: 'failed' } })
    store.getState().setVerification({ valid: false, missing: ['mods/a.jar'], corrupted: [], stale: [], checkedAt: 'before' })
    store.getState().completeSync({ installedPath: '/m2', downloadedFiles: 3, skippedFiles: 1, removedFiles: 0 })
    expect(store.getState()).toMatchObject({ status: 'completed', installPath: '/m2', error: null, progress: { percentage: 100, status: 'completed' } })
    // The report from before the sync is dropped: the files it listed were just written.
    expect(store.getState().verification).toBeNull()
  })
})

import { readFileSync } from 'node:fs'
import { resolve } from 'node:path'

import { waitFor } from '@testing-library/react'
import { afterEach, describe, expect, test, vi } from 'vitest'

import { joinPath } from '../src/native/paths'
import { guessPlatform } from '../src/native/platform'
import { DECRYPT_FAILED, VAULT_LOCKED } from './fakeIpc'
import { freshPage, settle } from './page'

afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe('bridge', () => {
  test('outside the shell commands fail with the desktop text and events do nothing', async () => {
    const { bridge, storage, commands } = await freshPage({ shell: false })
    expect(bridge.hasNativeRuntime()).toBe(false)
    await expect(bridge.invokeCommand('app_paths')).rejects.toThrow(
      'Cette action native nécessite l’application desktop Ombrel Vale.',
    )
    const unlisten = await bridge.listenEvent('x', () => {})
    expect(unlisten()).toBeUndefined()
    await expect(storage.readStored('settings', null)).rejects.toThrow(storage.STORE_OUTSIDE_SHELL_TEXT)
    expect(await commands.getAppPaths()).toEqual(commands.RELATIVE_APP_PATHS)
    expect((await commands.JavaRuntimeService.detectRuntimes('')).message).toBe(
      'Détection Java indisponible hors application desktop.',
    )
  })

  test.each([
    ['a rejected text', 'Le dossier n’existe pas', 'Le dossier n’existe pas'],
    ['an empty text', '', 'Erreur native inconnue'],
  ])('native failure with %s', async (_name, error, message) => {
    const { ipc, bridge } = await freshPage()
    ipc.script('app_paths', { error })
    await expect(bridge.invokeCommand('app_paths')).rejects.toThrow(new Error(message))
  })

  test('listenEvent hands the payload alone and stops after its unsubscribe', async () => {
    const { ipc, bridge } = await freshPage()
    const got: unknown[] = []
    const unlisten = await bridge.listenEvent('download_progress', (p) => got.push(p))
    ipc.emit('download_progress', { percentage: 5 })
    unlisten()
    await settle()
    ipc.emit('download_progress', { percentage: 6 })
    expect(got).toEqual([{ percentage: 5 }])
  })

  // Test profile: launcher API host api.ombrel-vale.test, brand domain ombrel-vale.test.
  test.each([
    ['https://api.ombrel-vale.test/path?q=1', true],
    ['https://ombrel-vale.test/', true],
    ['https://shop.ombrel-vale.test/x', true],
    ['https://xombrel-vale.test/', false],
    ['https://ombrel-vale.test.evil.example/', false],
    ['http://ombrel-vale.test/', false],
    ['javascript:alert(1)', false],
    ['https://discord.gg/abc', true],
    ['https://sub.discord.gg/abc', false],
    ['https://live.xboxlive.com/', true],
    ['mailto:privacy@ombrel-vale.test', true],
    ['not a url', false],
  ])('openExternalUrl %s → %s', async (url, opens) => {
    const { ipc, bridge } = await freshPage()
    ipc.script('shell:open', { error: 'refused' })
    bridge.openExternalUrl(url)
    await waitFor(() => expect(ipc.callsOf('shell:open').length).toBe(opens ? 1 : 0))
    await settle(30)
    expect(ipc.callsOf('shell:open').map((c) => c.args)).toEqual(opens ? [{ path: new URL(url).toString() }] : [])
  })

  test('outside the shell an allowed link opens in a tab without opener', async () => {
    const { bridge } = await freshPage({ shell: false })
    const open = vi.spyOn(window, 'open').mockReturnValue(null)
    bridge.openExternalUrl('https://ombrel-vale.test/a')
    bridge.openExternalUrl('https://elsewhere.example/')
    expect(open.mock.calls).toEqual([['https://ombrel-vale.test/a', '_blank', 'noopener,noreferrer']])
  })
})

describe('vault', () => {
  test.each([
    ['transient "os error 33"', VAULT_LOCKED, [0, 300, 900]],
    ['a damaged blob', DECRYPT_FAILED, [0]],
    // The key folder's refusal carries the system's text: no passing fault, even though "Accès refusé" is one.
    ['the key folder refused', 'Creation dossier clef: Permission denied (os error 13)', [0]],
  ])('decryptToken with %s', async (_name, error, times) => {
    vi.useFakeTimers()
    const { ipc, vault } = await freshPage()
    const start = Date.now()
    ipc.script('decrypt_token', { error })
    const result = vault.decryptToken('blob').catch((e: Error) => e)
    await vi.advanceTimersByTimeAsync(2000)
    expect(((await result) as Error).message).toBe(error)
    expect(ipc.callsOf('decrypt_token').map((c) => c.at - start)).toEqual(times)
  })

  test('a transient failure followed by success decrypts', async () => {
    vi.useFakeTimers()
    const { ipc, vault } = await freshPage()
    ipc.script('decrypt_token', { error: VAULT_LOCKED, once: true })
    const result = vault.decryptToken(await vault.encryptToken('tok'))
    await vi.advanceTimersByTimeAsync(300)
    expect(await result).toBe('tok')
  })

  test.each([
    ['Coffre local indisponible: x', true],
    ['coffre illisible', true],
    ['Accès refusé', true],
    ['acces refuse', true],
    ['Permission denied (os error 5)', true],
    ['(os error 32)', true],
    ['(os error 13)', false],
    ['Stockage securise indisponible', true],
    ['Cette action native nécessite…', true],
    ['Echec dechiffrement: tag', false],
  ])('isTransientVaultError(%s) = %s', async (text, transient) => {
    const { vault } = await freshPage()
    expect(vault.isTransientVaultError(new Error(text))).toBe(transient)
  })

  test('encryption failures use one text; states without tokens stay clear', async () => {
    const { ipc, vault } = await freshPage()
    const bare = { mode: 'microsoft', username: 'A', offlineUsername: '', uuid: 'u', accessToken: '', userType: 'msa', encrypted: false } as const
    expect(await vault.encryptAuthState(bare)).toEqual(bare)
    expect(ipc.callsOf('encrypt_token')).toEqual([])

    const full = { ...bare, accessToken: 'AT-secret', sessionToken: 'ST-secret' }
    const sealed = await vault.encryptAuthState(full)
    expect(sealed.encrypted).toBe(true)
    expect(JSON.stringify(sealed)).not.toMatch(/secret/)
    expect(await vault.decryptAuthState(sealed)).toEqual(full)

    ipc.script('encrypt_token', { error: 'Coffre local indisponible: disque plein' })
    await expect(vault.encryptToken('x')).rejects.toThrow(
      'Stockage sécurisé indisponible. Reconnexion nécessaire après correction du coffre local.',
    )
  })
})

describe('wrappers', () => {
  // The one install of every caller, and the failure text each place shows: banner (and critical gate), home
  // card, required update, updates screen.
  const IMPOSSIBLE = 'Installation impossible.'
  const FAILED = 'Échec de la mise à jour.'
  test.each([
    ['a refusal with its message', { value: { success: false, message: 'Mise à jour déjà en cours' } }, [
      'Mise à jour impossible: Mise à jour déjà en cours', 'Mise à jour déjà en cours', 'Mise à jour déjà en cours', 'Mise à jour déjà en cours',
    ]],
    ['a refusal without message', { value: { success: false } }, [`Mise à jour impossible: ${IMPOSSIBLE}`, FAILED, FAILED, IMPOSSIBLE]],
    ['an answer without success', { value: { handoff: true, message: 'Paquet ouvert' } }, [
      'Mise à jour impossible: Paquet ouvert', 'Paquet ouvert', 'Paquet ouvert', 'Paquet ouvert',
    ]],
    ['no answer', { value: null }, [`Mise à jour impossible: ${IMPOSSIBLE}`, FAILED, FAILED, IMPOSSIBLE]],
    ['a failure of the core', { error: 'Signature de la mise à jour invalide' }, [
      'Mise à jour impossible: Signature de la mise à jour invalide', 'Signature de la mise à jour invalide',
      'Signature de la mise à jour invalide', 'Signature de la mise à jour invalide',
    ]],
  ])('installing an update: %s fails, and each place says so', async (_name, answer, texts) => {
    const { ipc } = await freshPage()
    const { installUpdate, updateInstallFailureText } = await import('../src/native/updates')
    ipc.script('install_update_and_restart', answer)
    const failure = await installUpdate().then(
      () => null,
      (f: unknown) => f,
    )
    expect(failure).not.toBeNull()
    expect((['banner', 'home', 'required', 'updates'] as const).map((place) => updateInstallFailureText(failure, place))).toEqual(texts)
  })

  const signedText = readFileSync(resolve(__dirname, '../../tests/fixtures/manifest/signed_manifest.json'), 'utf8')

  test('sync, repair and verify send the raw text the manifest arrived in, byte for byte', async () => {
    const { ipc, commands, registry } = await freshPage()
    const manifest = registry.parseManifestRaw(signedText)
    expect(JSON.stringify(manifest)).not.toBe(signedText)
    const result = { installedPath: '/m/current', downloadedFiles: 1, skippedFiles: 0, removedFiles: 0 }
    ipc.script('sync_modpack', { value: result }).script('repair_modpack', { value: result })
    ipc.script('verify_modpack', { value: { valid: true, missing: [], corrupted: [], stale: [], checkedAt: 'now' } })
    const options = { manifest, installPath: '/m/current', platform: 'linux-x64', deltaUpdates: true }
    await commands.syncModpack(options)
    await commands.repairModpack({ ...options, concurrency: 3, performanceProfile: 'lowEnd' })
    await commands.verifyModpack(options)
    const requests = ipc.calls.map((c) => [c.key, c.args.request as Record<string, unknown>] as const)
    for (const [, request] of requests) expect(request.manifestRaw).toBe(signedText)
    expect(requests.map(([key, r]) => [key, Object.keys(r)])).toEqual([
      ['sync_modpack', ['manifest', 'manifestRaw', 'installPath', 'platform', 'deltaUpdates', 'performanceProfile']],
      ['repair_modpack', ['manifest', 'manifestRaw', 'installPath', 'platform', 'deltaUpdates', 'concurrency', 'performanceProfile']],
      ['verify_modpack', ['manifest', 'manifestRaw', 'installPath', 'platform', 'performanceProfile']],
    ])
    expect(requests[0][1].performanceProfile).toBe('standard')

    const unregistered = { id: 'm', name: 'M', version: '1', files: [] }
    await commands.verifyModpack({ ...options, manifest: unregistered })
    expect((ipc.calls.at(-1)!.args.request as { manifestRaw: string }).manifestRaw).toBe(JSON.stringify(unregistered))
  })

  test('install-path wrappers build the preferred folder and fall back outside the shell', async () => {
    const { ipc, commands } = await freshPage()
    const manifest = { id: 'ov', name: 'OV', version: '2', files: [] }
    const paths = { ...commands.RELATIVE_APP_PATHS, modpacksDir: '/data/modpacks/' }
    ipc.script('resolve_modpack_install_path', { value: '/r' })
    ipc.script('installed_modpack_version', { value: { installed: true, version: '2', requiresSync: false } })
    expect(await commands.resolveInstallPath(manifest, '', paths)).toBe('/r')
    expect(await commands.getInstalledModpackVersion(manifest, '/games', paths)).toEqual({ version: '2', requiresSync: false })
    expect(ipc.calls.map((c) => c.args)).toEqual([
      { request: { preferredPath: '/data/modpacks/current', manifestId: 'ov', version: '2' } },
      { request: { preferredPath: '/games/current', manifestId: 'ov', version: '2', performanceProfile: 'standard' } },
    ])
    const outside = await freshPage({ shell: false })
    expect(await outside.commands.resolveInstallPath(manifest, 'C:\\Jeux', paths)).toBe('C:\\Jeux\\current')
    expect(await outside.commands.getInstalledModpackVersion(manifest, '', paths)).toBeUndefined()
  })

  test('fallbacks: free space, Java detection, folder prompt, presence', async () => {
    const { ipc, commands } = await freshPage()
    ipc.script('check_disk_space', { error: 'statvfs: (os error 2)' })
    expect(await commands.getFreeDiskSpace('/x')).toBeUndefined()

    ipc.script('detect_java_runtimes', { error: 'Java introuvable' })
    expect(await commands.JavaRuntimeService.detectRuntimes('')).toEqual({
      runtimes: [],
      configuredPath: null,
      autoInstallSupported: false,
      message: 'Java introuvable',
    })

    ipc.script('pick_directory', { error: 'Aucun sélecteur de dossier' })
    const prompt = vi.spyOn(window, 'prompt').mockReturnValueOnce('').mockReturnValueOnce('/home/p/jeux')
    expect(await commands.GameService.pickDirectory()).toBeNull()
    expect(await commands.GameService.pickDirectory()).toBe('/home/p/jeux')
    expect(prompt).toHaveBeenCalledWith('Entrez un chemin de dossier', '')

    ipc.script('set_discord_presence_enabled', { error: 'Discord absent' })
    await commands.setPresence({ enabled: false })
    await commands.setPresence('launching')
    await commands.setPresence('clear')
    expect(ipc.calls.slice(-3).map((c) => [c.key, c.args])).toEqual([
      ['set_discord_presence_enabled', { enabled: false }],
      ['set_discord_presence_launching', {}],
      ['clear_discord_presence', {}],
    ])
  })

  test('a failed load of the shell module is not kept: the next call loads it again', async () => {
    const { ipc, bridge } = await freshPage()
    vi.doMock('../src/native/shell/core', () => {
      throw new Error('load failed')
    })
    await expect(bridge.invokeCommand('app_paths')).rejects.toThrow()
    vi.doUnmock('../src/native/shell/core')
    ipc.script('app_paths', { value: { appDataDir: '/d' } })
    expect(await bridge.invokeCommand('app_paths')).toEqual({ appDataDir: '/d' })
  })
})

describe('paths and platform', () => {
  test.each([
    [['C:\\Jeux\\', 'current'], 'C:\\Jeux\\current'],
    [['/data/', '/mods/', '', 'a.jar'], '/data/mods/a.jar'],
    [['/data', 'x'], '/data/x'],
    [['', 'a', '', 'b'], 'a/b'],
  ])('joinPath(%j) = %s', (args, expected) => {
    const [base, ...parts] = args
    expect(joinPath(base, ...parts)).toBe(expected)
  })

  test.each([
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)', 'macos-x64', 'macOS', true],
    ['Mozilla/5.0 (Macintosh; ARM Mac OS X)', 'macos-arm64', 'macOS', true],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'windows-x64', 'Windows', true],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', 'linux-x64', 'Linux', true],
    ['Mozilla/5.0 (X11; Linux aarch64)', 'linux-arm64', 'Linux', false],
    ['Mozilla/5.0 (PlayStation)', 'unknown', 'Unknown', false],
  ])('guess from %s', (ua, platform, name, supported) => {
    expect(guessPlatform(ua)).toMatchObject({ platform, name, supported, version: 'browser' })
  })

  test('detectPlatform guesses when the command fails, asks again, recomputes support and keeps that answer', async () => {
    const { ipc, commands } = await freshPage()
    ipc.script('detect_platform', { error: 'x', once: true })
    expect((await commands.detectPlatform()).version).toBe('browser')
    ipc.script('detect_platform', { value: { os: 'linux', arch: 'arm64', platform: 'linux-arm64', version: '6', name: 'Linux', supported: true }, once: true })
    expect((await commands.detectPlatform()).supported).toBe(false)
    ipc.script('detect_platform', { error: 'x' })
    expect((await commands.detectPlatform()).platform).toBe('linux-arm64')
    expect(ipc.callsOf('detect_platform')).toHaveLength(2)
  })
})

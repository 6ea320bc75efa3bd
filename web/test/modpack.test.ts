import { describe, expect, test } from 'vitest'

import { fileState, installedCount, isDistantHorizonsJar, modFiles, reportIndex, shownRows } from '../src/screens/modpack/modRows'
import { loaderLabel } from '../src/shared/loaderLabel'
import type { VerificationReport } from '../src/types/records'

// Every row of the files, as a search that matches all would draw them.
const modRows = (files: never[], r: VerificationReport | null, loader: string, profile: 'standard' | 'lowEnd') =>
  shownRows(modFiles(files), reportIndex(r), loader, profile, '', Infinity).rows

const report = (over: Partial<VerificationReport>): VerificationReport => ({ valid: false, missing: [], corrupted: [], stale: [], checkedAt: 'now', ...over })

describe('mod rows', () => {
  test.each([
    ['mods/sodium-fabric-0.5.8+mc1.20.1.jar', 'sodium fabric', '0.5.8+mc1.20.1'],
    ['mods/jei.jar', 'jei', '—'],
    ['mods/create-1.20.1-0.5.1.f.jar', 'create', '1.20.1-0.5.1.f'],
    ['mods/Distant_Horizons-2.1.0-a-1.20.1.jar', 'Distant Horizons', '1.20.1'],
    ['mods/iris_shaders-1.7.0.jar', 'iris shaders', '1.7.0'],
    ['mods/-1.0.jar', '-1.0.jar', '1.0'],
    ['mods/__.jar', '__.jar', '—'],
  ])('%s: name %s, version %s', (path, name, version) => {
    const [row] = modRows([{ path, size: 2048 } as never], null, 'NeoForge', 'standard')
    expect(row).toEqual({ name, category: 'Mod', version, size: 2048, loader: 'NeoForge', state: 'unknown', path })
  })

  test('installed mods are counted only once a check looked at the disk', () => {
    const files = ['mods/a.jar', 'mods/b.jar', 'mods/c.jar', 'mods/distanthorizons-2.0.jar', 'config/x.toml'].map((path) => ({ path, size: 1 }))
    const mods = modFiles(files as never)
    expect(installedCount(mods, reportIndex(null), 'standard')).toBeNull()
    const before = reportIndex(report({ missing: files.map((f) => f.path) }))
    expect(installedCount(mods, before, 'standard')).toBe(0)
    const changed = reportIndex(report({ missing: ['mods/a.jar'], corrupted: ['mods/b.jar'] }))
    expect(installedCount(mods, changed, 'standard')).toBe(3)
    // A disabled mod is not counted as installed.
    expect(installedCount(mods, changed, 'lowEnd')).toBe(2)
  })

  test('the drawn rows: the first ones without a search, the matches with one, and how many match in all', () => {
    const mods = modFiles(Array.from({ length: 250 }, (_, i) => ({ path: `mods/mod${i}-1.0.jar`, size: 1 })) as never)
    const plain = shownRows(mods, null, 'Forge', 'standard', '', 80)
    expect(plain.matching).toBe(250)
    expect(plain.rows.map((r) => r.path)).toEqual(Array.from({ length: 80 }, (_, i) => `mods/mod${i}-1.0.jar`))
    const found = shownRows(mods, reportIndex(report({ missing: ['mods/mod12-1.0.jar'] })), 'Forge', 'standard', 'mod12', 80)
    expect(found.matching).toBe(11)
    expect(found.rows.map((r) => [r.name, r.state])).toEqual([['mod12', 'missing'], ...Array.from({ length: 10 }, (_, i) => [`mod12${i}`, 'ok'])])
    expect(shownRows(mods, null, 'Forge', 'standard', 'absent', 80)).toEqual({ rows: [], matching: 0 })
  })

  test('only jars directly or deeper under mods/ are rows', () => {
    const files = ['mods/a.jar', 'config/a.toml', 'mods/readme.txt', 'resourcepacks/x.zip', 'mods/sub/b.jar'].map((path) => ({ path }) as never)
    expect(modRows(files, null, 'Forge', 'standard').map((r) => r.path)).toEqual(['mods/a.jar', 'mods/sub/b.jar'])
  })

  test.each([
    ['mods/Distant_Horizons-2.1.0-a-1.20.1.jar', report({ missing: ['mods/Distant_Horizons-2.1.0-a-1.20.1.jar'] }), 'lowEnd', 'disabled'],
    ['mods/Distant_Horizons-2.1.0-a-1.20.1.jar', report({ missing: ['mods/Distant_Horizons-2.1.0-a-1.20.1.jar'] }), 'standard', 'missing'],
    ['mods/a.jar', report({ corrupted: ['mods/a.jar'] }), 'standard', 'update'],
    ['mods/a.jar', report({ stale: ['mods/a.jar'] }), 'standard', 'update'],
    ['mods/a.jar', report({ missing: ['mods/a.jar'], corrupted: ['mods/a.jar'] }), 'standard', 'missing'],
    ['mods/a.jar', null, 'standard', 'unknown'],
    ['mods/a.jar', report({}), 'standard', 'ok'],
    ['mods/distanthorizons-2.0.jar', null, 'lowEnd', 'disabled'],
  ] as const)('fileState(%s) in %s', (path, r, profile, state) => {
    expect(fileState(path, r, profile)).toBe(state)
  })

  test.each([
    ['mods/DistantHorizons-2.1.jar', true],
    ['mods\\distant_horizons-2.1.jar', true],
    ['mods/distant-horizons-2.1.jar', true],
    ['mods/sub/distanthorizons-2.1.jar', false],
    ['mods/distanthorizons-2.1.zip', false],
    ['config/distanthorizons-2.1.jar', false],
    ['mods/distanthorizonsaddon.jar', false],
  ])('isDistantHorizonsJar(%s) = %s', (path, expected) => {
    expect(isDistantHorizonsJar(path)).toBe(expected)
  })

  test.each([
    ['neoforge', 'NeoForge'], ['forge', 'Forge'], ['fabric', 'Fabric'], ['quilt', 'Quilt'], ['NeoForge', 'Vanilla'], [undefined, 'Vanilla'],
  ])('loaderLabel(%s) = %s', (type, label) => {
    expect(loaderLabel(type)).toBe(label)
  })
})

describe('refreshManifest', () => {
  test('the install root changed during the folder resolution: manifest kept, folder error shown', async () => {
    const { freshApi } = await import('./scriptedApi')
    const page = await freshApi()
    page.reply('/api/manifest', { body: '{"success":true,"data":{"id":"ombrel","slug":"ombrel","name":"O","version":"1","files":[]}}' })
    page.ipc.script('app_paths', { value: { appDataDir: '/d', cacheDir: '/d/c', modpacksDir: '/d/m', profilesDir: '/d/p', logsDir: '/d/l', javaDir: '/d/j' } })
    // The root changes while the core resolves the folder.
    let patched: Promise<void> | undefined
    page.ipc.script('resolve_modpack_install_path', () => {
      patched = page.settings.useSettingsStore.getState().patchGeneral({ installRoot: '/autre' })
      return { value: '/d/m/current' }
    })
    await page.settings.useSettingsStore.getState().hydrate()
    const { refreshManifestFor } = await import('../src/shared/useModpack')
    const platform = { os: 'linux', arch: 'x64', platform: 'linux-x64', version: '12', name: 'Debian', supported: true }
    const manifest = await refreshManifestFor(platform)
    await patched
    const store = page.modpack.useModpackStore.getState()
    expect(manifest?.id).toBe('ombrel')
    expect(store.manifest).toBe(manifest)
    expect(store.installPath).toBeNull()
    expect(store.error).toBe("Dossier du modpack indisponible : Le dossier d'installation a changé pendant sa résolution")
  })
})

describe('modpack screen', () => {
  test('opened once the platform is known: its first commit shows the rows and nothing commits again', async () => {
    const { render } = await import('@testing-library/react')
    const { act, createElement, Profiler } = await import('react')
    ;(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true
    const { freshApi } = await import('./scriptedApi')
    const { settle } = await import('./page')
    const page = await freshApi()
    page.ipc.script('detect_platform', { value: { os: 'linux', arch: 'x64', platform: 'linux-x64', version: '12', name: 'Debian', runningUnderRosetta: false } })
    await page.commands.detectPlatform()
    const store = page.modpack.useModpackStore.getState()
    store.setManifest({ id: 'ov', slug: 'ov', name: 'Ombrel Vale', version: '1', files: [{ path: 'mods/jei-1.2.jar', sha256: '', size: 1, url: '' }] } as never)
    store.setInstallPath('/d/m/current')
    const { ModpackScreen } = await import('../src/screens/modpack/ModpackScreen')
    const commits: number[] = []
    const rows = () => document.querySelectorAll('.files-table tbody tr').length
    const view = render(createElement(Profiler, { id: 'modpack', onRender: () => commits.push(rows()) }, createElement(ModpackScreen)))
    await act(() => settle(40))
    expect(commits).toEqual([1])
    expect(page.ipc.callsOf('detect_platform')).toHaveLength(1)
    view.unmount()
  })
})

import { describe, expect, it } from 'vitest'

import { selectJavaRuntime } from '../src/launch/javaChoice'
import { autoMaxMemoryMb, isLowSpecMachine, lowMemoryWarning, resolveLaunchMemory } from '../src/launch/memory'
import type { JavaRuntime } from '../src/native/commands'
import { type JavaSettings, defaultJavaSettings } from '../src/stores/settingsRecords'

const java = (over: Partial<JavaSettings> = {}): JavaSettings => ({ ...defaultJavaSettings(), ...over })
const manifest = { minMemoryMb: 4096, maxMemoryMb: 8192 }

describe('memory rules', () => {
  it.each([
    [undefined, 4096],
    [Number.NaN, 4096],
    [-1, 4096],
    [0, 4096],
    [2048, 2048],
    [4096, 3072],
    [8192, 4096],
    [12000, 6000],
    [16384, 8192],
    [32768, 8192],
  ])('autoMaxMemoryMb(%s) = %s', (total, expected) => {
    expect(autoMaxMemoryMb(total)).toBe(expected)
  })

  it.each([
    // name, java settings, profile, manifest launch, total RAM, plan
    ['defaults with jvmOptimized: no memory fields', java(), {}, manifest, null, { source: 'auto', effectiveMaxMb: null }],
    ['auto with the RAM known shows its maximum', java(), {}, manifest, 16384, { source: 'auto', effectiveMaxMb: 8192 }],
    ['memoryMode auto wins over changed values', java({ memoryMode: 'auto', minMemoryMb: 2048 }), {}, manifest, null,
      { source: 'auto', effectiveMaxMb: null }],
    ['changed pair is user-set', java({ maxMemoryMb: 8192 }), {}, manifest, null,
      { source: 'settings', minMb: 4096, maxMb: 8192, effectiveMaxMb: 8192 }],
    ['memoryMode manual with the defaults', java({ memoryMode: 'manual' }), {}, manifest, null,
      { source: 'settings', minMb: 4096, maxMb: 6144, effectiveMaxMb: 6144 }],
    ['memoryUserSet flag', java({ memoryUserSet: true }), null, manifest, null,
      { source: 'settings', minMb: 4096, maxMb: 6144, effectiveMaxMb: 6144 }],
    ['jvmOptimized off takes the manifest', java({ jvmOptimized: false }), {}, manifest, null,
      { source: 'manifest', minMb: 4096, maxMb: 8192, effectiveMaxMb: 8192 }],
    ['manifest without launch record', java({ jvmOptimized: false }), {}, null, null,
      { source: 'manifest', effectiveMaxMb: null }],
    ['profile max only: the manifest minimum lowered to it', java(), { maxMemoryMb: 3072 }, manifest, null,
      { source: 'profile', minMb: 3072, maxMb: 3072, effectiveMaxMb: 3072 }],
    ['profile max only with user-set settings', java({ memoryMode: 'manual', minMemoryMb: 2048 }), { maxMemoryMb: 3072 },
      manifest, null, { source: 'profile', minMb: 2048, maxMb: 3072, effectiveMaxMb: 3072 }],
    ['profile min only', java(), { minMemoryMb: 2048 }, manifest, null,
      { source: 'profile', minMb: 2048, maxMb: 8192, effectiveMaxMb: 8192 }],
    ['settings minimum above the maximum', java({ minMemoryMb: 8192, maxMemoryMb: 6000 }), {}, manifest, null,
      { source: 'settings', minMb: 6000, maxMb: 6000, effectiveMaxMb: 6000 }],
  ] as const)('%s', (_name, settings, profile, launch, total, expected) => {
    expect(resolveLaunchMemory(settings, profile, launch, total)).toStrictEqual(expected)
  })

  it.each([
    ['standard', 5120, 'Le profil complet dispose de 5 Go.'],
    ['standard', 3072, 'Le profil complet dispose de 3 Go.'],
    ['standard', 5500, 'Le profil complet dispose de 5.4 Go.'],
    ['standard', 6144, null],
    ['standard', null, null],
    ['standard', 0, null],
    ['standard', Number.POSITIVE_INFINITY, null],
    ['lowEnd', 3072, null],
  ] as const)('lowMemoryWarning(%s, %s)', (profile, max, start) => {
    const text = lowMemoryWarning(profile, max)
    if (start === null) expect(text).toBeNull()
    else expect(text).toBe(`${start} Avec moins de 6 Go, le chargement du pack et des ressources peut manquer de mémoire. Le mode PC peu puissant désactive Distant Horizons et les shaders, et réduit les distances sans augmenter la limite de mémoire.`)
  })

  it.each([
    [null, null, false],
    [Number.NaN, 0, false],
    [8192, null, true],
    [8193, null, false],
    [null, 4, true],
    [null, 8, false],
    [16384, 4, true],
    [16384, 8, false],
  ])('isLowSpecMachine(%s, %s) = %s', (ram, cpus, expected) => {
    expect(isLowSpecMachine(ram, cpus)).toBe(expected)
  })
})

describe('selectJavaRuntime', () => {
  const rt = (path: string, over: Partial<JavaRuntime> = {}): JavaRuntime => ({
    path, version: '21.0.4', major: 21, exists: true, compatibleArchitecture: true, source: 'system', recommended: false, ...over,
  })
  const list = [
    rt('/a/old', { major: 17, recommended: true }),
    rt('/b/gone', { exists: false, recommended: true }),
    rt('/c/arm', { compatibleArchitecture: false, recommended: true }),
    rt('/d/first'),
    rt('/e/recommended', { recommended: true }),
    rt('/f/configured', { source: 'configured' }),
  ]
  it.each([
    ['recommended usable one without a configured path', list, '', '/e/recommended'],
    ['configured source wins even when the path differs', list, '/opt/jdk21', '/f/configured'],
    ['configured path matched exactly', list, '/d/first', '/d/first'],
    ['first usable when none is recommended', [list[0], list[3]], '', '/d/first'],
    ['a configured path that is not usable is passed over', [list[0], list[4]], '/a/old', '/e/recommended'],
    ['nothing usable', list.slice(0, 3), '', null],
    ['no list', null, '', null],
  ] as const)('%s', (_name, runtimes, configured, expected) => {
    expect(selectJavaRuntime(runtimes, configured)?.path ?? null).toBe(expected)
  })
})

import { describe, expect, test } from 'vitest'

import { selectJavaRuntime } from '../src/launch/javaSelection'
import { autoMaxMemoryMb, isLowSpecMachine, lowMemoryWarning, resolveLaunchMemory } from '../src/launch/memory'
import type { JavaRuntime } from '../src/native/commands'
import { isAppleSilicon, memoryAdvice, memoryRecommendation } from '../src/screens/settings/memoryRecommendation'
import { defaultJavaSettings, type JavaSettings } from '../src/stores/settingsRecords'
import { freshPage } from './page'

describe('memoryRecommendation', () => {
  test.each([
    [16384, true, 8192, 12288, [4, 6, 8, 10, 12]],
    [8192, true, 4096, 6144, [4, 6]],
    [8192, false, 6144, 6144, [4, 6]],
    [12000, true, 5120, 8192, [4, 5, 6, 8]],
    [4096, true, 4096, 4096, [4]],
    [32768, true, 8192, 24576, [4, 6, 8, 10, 12]],
    [0, true, 8192, 12288, [4, 6, 8, 10, 12]],
    [Number.NaN, false, 8192, 12288, [4, 6, 8, 10, 12]],
  ])('%d MB (automatic %s)', (total, automatic, recommended, max, presets) => {
    expect(memoryRecommendation(total, { automatic })).toEqual({ minMb: 4096, recommendedMb: recommended, maxAllowedMb: max, presetsGb: presets })
  })

  test('Apple Silicon halves the recommendation like the automatic mode', () => {
    expect(memoryRecommendation(8192, { appleSilicon: true }).recommendedMb).toBe(4096)
    expect(
      [
        ['macOS', 'Apple M1 Pro'],
        ['Darwin', 'Apple  M3'],
        ['macOS', 'Intel Core i9'],
        ['Linux', 'Apple M2'],
        ['macOS', 'Apple M1X'],
      ].map(([osName, cpuName]) => isAppleSilicon({ osName, cpuName })),
    ).toEqual([true, true, false, false, false])
  })

  const r8 = memoryRecommendation(16384, { automatic: true })
  const r4 = memoryRecommendation(8192, { automatic: true })
  test.each([
    [3.5, r8, 'critical', '3.5 Go est insuffisant'],
    [4, r8, 'low', '4 Go laisse peu de marge'],
    [5.9, r8, 'low', '5.9 Go laisse'],
    [6, r8, null, ''],
    [4, r4, null, ''],
    [12, r8, null, ''],
    [13, r8, 'high', 'Au-delà de 12 Go, Minecraft'],
  ])('advice for %s GB', (gb, rec, level, start) => {
    const advice = memoryAdvice(gb, rec)
    expect(advice?.level ?? null).toBe(level)
    if (advice) expect(advice.message.startsWith(start)).toBe(true)
  })
})

const java = (patch: Partial<JavaSettings> = {}): JavaSettings => ({ ...defaultJavaSettings(), ...patch })

describe('launch memory rules', () => {
  test.each([
    [4096, 3072], [8192, 4096], [16384, 8192], [32768, 8192], [0, 4096], [null, 4096], [2048, 2048], [6000, 4096],
  ])('automatic maximum for %s MB', (total, expected) => {
    expect(autoMaxMemoryMb(total)).toBe(expected)
  })

  const launch = { minMemoryMb: 4096, maxMemoryMb: 8192 }
  test.each([
    ['defaults with jvmOptimized: automatic, no memory fields', java(), {}, 16384, { source: 'auto', effectiveMaxMb: 8192 }],
    ['automatic without the total', java(), {}, null, { source: 'auto', effectiveMaxMb: null }],
    ['the profile’s maximum with the manifest’s minimum, clamped', java(), { maxMemoryMb: 3072 }, 16384, { source: 'profile', minMb: 3072, maxMb: 3072, effectiveMaxMb: 3072 }],
    ['the profile over settings set by hand', java({ memoryMode: 'manual', minMemoryMb: 2048, maxMemoryMb: 10240 }), { minMemoryMb: 1024 }, 16384, { source: 'profile', minMb: 1024, maxMb: 10240, effectiveMaxMb: 10240 }],
    ['settings set by hand', java({ memoryUserSet: true, minMemoryMb: 2048, maxMemoryMb: 5120 }), {}, 16384, { source: 'settings', minMb: 2048, maxMb: 5120, effectiveMaxMb: 5120 }],
    ['a changed pair counts as set by hand', java({ maxMemoryMb: 8192 }), {}, 16384, { source: 'settings', minMb: 4096, maxMb: 8192, effectiveMaxMb: 8192 }],
    ['mode auto wins over a changed pair', java({ memoryMode: 'auto', maxMemoryMb: 8192 }), {}, 16384, { source: 'auto', effectiveMaxMb: 8192 }],
    ['no optimisation: the manifest', java({ jvmOptimized: false }), {}, 16384, { source: 'manifest', minMb: 4096, maxMb: 8192, effectiveMaxMb: 8192 }],
  ])('%s', (_name, settings, profile, total, expected) => {
    expect(resolveLaunchMemory(settings, profile, launch, total)).toEqual(expected)
  })

  test('low-memory warning and low-spec machines', () => {
    expect(lowMemoryWarning('standard', 5120)).toMatch(/^Le profil complet dispose de 5 Go\. /)
    expect(lowMemoryWarning('standard', 5632)).toMatch(/dispose de 5\.5 Go/)
    expect([lowMemoryWarning('standard', 6144), lowMemoryWarning('lowEnd', 4096), lowMemoryWarning('standard', null)]).toEqual([null, null, null])
    expect([
      isLowSpecMachine(8192, 8), isLowSpecMachine(16384, 4), isLowSpecMachine(16384, 8), isLowSpecMachine(0, 0), isLowSpecMachine(undefined, 2),
    ]).toEqual([true, true, false, false, true])
  })

  const rt = (path: string, extra: Partial<JavaRuntime> = {}): JavaRuntime => ({
    path, version: '21.0.4', major: 21, exists: true, compatibleArchitecture: true, source: 'path', recommended: false, ...extra,
  })
  test.each([
    ['the configured source wins over the recommended one', [rt('/a', { recommended: true }), rt('/jdk/bin/java', { source: 'configured' })], '/jdk', '/jdk/bin/java'],
    ['the configured path', [rt('/a', { recommended: true }), rt('/b')], '/b', '/b'],
    ['recommended without a configured path', [rt('/a'), rt('/b', { recommended: true })], '', '/b'],
    ['unusable runtimes are skipped', [rt('/a', { major: 17, recommended: true }), rt('/b', { exists: false }), rt('/c', { compatibleArchitecture: false }), rt('/d')], null, '/d'],
    ['none usable', [rt('/a', { major: 17 })], '/a', null],
  ])('%s', (_name, runtimes, configured, expected) => {
    expect(selectJavaRuntime(runtimes, configured)?.path ?? null).toBe(expected)
  })
})

describe('system information', () => {
  test('one shared request, normalised; the fallback outside the shell or on failure', async () => {
    const { ipc } = await freshPage()
    const { loadSystemInfo } = await import('../src/native/systemInfo')
    ipc.script('system_info', { value: { totalMemoryMb: 4095.7, availableMemoryMb: -3, cpuCount: 0.5, cpuName: '', osName: 'Linux', osVersion: '12' } })
    const [a, b] = await Promise.all([loadSystemInfo(), loadSystemInfo()])
    expect(a).toBe(b)
    expect(a).toEqual({ totalMemoryMb: 4095, availableMemoryMb: 0, cpuCount: 1, cpuName: 'CPU inconnu', osName: 'Linux', osVersion: '12' })
    ipc.script('system_info', { error: 'boom' })
    expect((await loadSystemInfo(true)).totalMemoryMb).toBe(16384)
    expect(ipc.callsOf('system_info')).toHaveLength(2)
    const outside = await freshPage({ shell: false })
    const again = await import('../src/native/systemInfo')
    expect(await again.loadSystemInfo()).toEqual(again.FALLBACK_SYSTEM_INFO)
    expect(outside.ipc.calls).toEqual([])
  })
})

import { describe, expect, test } from 'vitest'

import { isAppleSilicon, memoryAdvice, memoryRecommendation } from '../src/shared/memoryRecommendation'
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

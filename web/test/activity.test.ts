import { afterEach, describe, expect, test, vi } from 'vitest'

import { ActivityAwarePoller } from '../src/activity/poller'
import { UpdateWatcher } from '../src/activity/updateWatcher'
import { isNewerVersion, updateActionLabels } from '../src/activity/versions'

afterEach(() => vi.useRealTimers())

class FakeVisibility extends EventTarget {
  hidden = false
  set(hidden: boolean) {
    this.hidden = hidden
    this.dispatchEvent(new Event('visibilitychange'))
  }
}

// A task whose runs finish only when the test says so.
function controllable() {
  const runs: { signal: AbortSignal; finish: () => void }[] = []
  const task = (signal: AbortSignal) => new Promise<void>((finish) => runs.push({ signal, finish }))
  return { runs, task }
}

describe('ActivityAwarePoller', () => {
  test('the period counts from the end of a run', async () => {
    vi.useFakeTimers()
    const { runs, task } = controllable()
    const stop = ActivityAwarePoller(task, 1000, new FakeVisibility())
    expect(runs).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(5000)
    expect(runs).toHaveLength(1)
    runs[0].finish()
    await vi.advanceTimersByTimeAsync(999)
    expect(runs).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(1)
    expect(runs).toHaveLength(2)
    stop()
    expect(runs[1].signal.aborted).toBe(true)
  })

  test('hidden mid-task aborts and leaves no timer; visible runs at once', async () => {
    vi.useFakeTimers()
    const vis = new FakeVisibility()
    const { runs, task } = controllable()
    const stop = ActivityAwarePoller(task, 1000, vis)
    vis.set(true)
    expect(runs[0].signal.aborted).toBe(true)
    runs[0].finish()
    await vi.advanceTimersByTimeAsync(0)
    expect(vi.getTimerCount()).toBe(0)
    await vi.advanceTimersByTimeAsync(10_000)
    expect(runs).toHaveLength(1)
    vis.set(false)
    expect(runs).toHaveLength(2)
    stop()
  })

  test('visible again while a run finishes gives exactly one more run', async () => {
    vi.useFakeTimers()
    const vis = new FakeVisibility()
    const { runs, task } = controllable()
    const stop = ActivityAwarePoller(task, 1000, vis)
    vis.hidden = true
    vis.dispatchEvent(new Event('visibilitychange'))
    vis.hidden = false
    vis.dispatchEvent(new Event('visibilitychange'))
    expect(runs).toHaveLength(1)
    runs[0].finish()
    await vi.advanceTimersByTimeAsync(0)
    expect(runs).toHaveLength(2)
    runs[1].finish()
    await vi.advanceTimersByTimeAsync(0)
    expect(runs).toHaveLength(2)
    stop()
  })
})

describe('UpdateWatcher', () => {
  function watcher(answer: object, delayMs = 0) {
    const check = vi.fn(() => new Promise<object>((r) => setTimeout(() => r(answer), delayMs)))
    const getVersion = vi.fn().mockRejectedValueOnce(new Error('shell busy')).mockResolvedValue('2.0.31')
    const w = new UpdateWatcher({ check, getVersion, enabled: () => true, intervalMs: 600_000 }, '2.0.31')
    return { w, check, getVersion }
  }

  test('two subscribers share one poller; a forced refresh during a poll yields that poll', async () => {
    vi.useFakeTimers()
    const { w, check, getVersion } = watcher({ available: true, version: '2.1.0', critical: true, installMode: 'weird' }, 50)
    const seen: number[] = []
    const off1 = w.subscribe(() => seen.push(1))
    const off2 = w.subscribe(() => seen.push(2))
    await vi.advanceTimersByTimeAsync(0)
    // The first version request failed: the poll failed quietly and asks again next time.
    expect(check).not.toHaveBeenCalled()
    const forced = w.refresh({ force: true })
    const again = w.refresh({ force: true })
    await vi.advanceTimersByTimeAsync(60)
    expect(await forced).toBe(await again)
    expect(check).toHaveBeenCalledTimes(1)
    expect(getVersion).toHaveBeenCalledTimes(2)
    expect(w.getSnapshot()).toEqual({ available: true, version: '2.1.0', notes: null, critical: true, installMode: 'automatic', currentVersion: '2.0.31' })
    expect(seen).toEqual([1, 2])
    expect(await w.refresh()).toBe(w.getSnapshot())
    expect(check).toHaveBeenCalledTimes(1)
    off1()
    off2()
    expect(vi.getTimerCount()).toBe(0)
  })

  test('the running version offered again is not an update; outside the shell refresh fails', async () => {
    const { w } = watcher({ available: true, version: '2.0.31', critical: true, notes: 'x' })
    await w.refresh().catch(() => {})
    expect((await w.refresh({ force: true })).available).toBe(false)
    const off = new UpdateWatcher({ check: vi.fn(), getVersion: vi.fn(), enabled: () => false, intervalMs: 1 }, '2.0.31')
    await expect(off.refresh()).rejects.toThrow('Mise à jour native indisponible.')
  })
})

describe('versions', () => {
  test.each([
    ['2.0.31', '2.0.31', false],
    ['2.0.31+build5', '2.0.30', true],
    ['2.1', '2.0.99', true],
    ['2.0.31-beta', '2.0.31', false],
    ['beta', '2.0.31', true],
    ['2.0', '2.0.0', false],
    ['', '1', false],
    ['10.0', '9.9', true],
  ])('isNewerVersion(%s, %s) = %s', (a, b, newer) => {
    expect(isNewerVersion(a, b)).toBe(newer)
  })

  test.each([
    ['package-handoff', '2.1', "Télécharger v2.1 pour l'installateur système"],
    ['manual', '2.1', 'Télécharger sur le site'],
    ['automatic', null, 'Installer & relancer'],
  ])('labels for %s', (mode, version, label) => {
    expect(updateActionLabels(mode, version).label).toBe(label)
  })
})

describe('useModpackUpdateCheck', () => {
  test('the first run waits for the manifest of the store instead of fetching it, once for all its users', async () => {
    const { act, renderHook } = await import('@testing-library/react')
    ;(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true
    const { freshApi } = await import('./scriptedApi')
    const { settle } = await import('./page')
    const api = await freshApi()
    api.ipc.script('app_paths', { value: { modpacksDir: '/d/modpacks' } })
    api.ipc.script('installed_modpack_version', { value: { version: '1.0.0', requiresSync: false } })
    const { useModpackUpdateCheck } = await import('../src/activity/modpackUpdateCheck')
    // The side bar and the home screen both use the check.
    const side = renderHook(() => useModpackUpdateCheck())
    const home = renderHook(() => useModpackUpdateCheck())
    await act(() => settle())
    expect(api.log.filter((r) => r.url === '/api/manifest')).toHaveLength(0)
    expect(side.result.current).toMatchObject({ checking: false, lastChecked: null })

    const manifest = { id: 'ov', name: 'Ombrel Vale', version: '1.1.0', files: [] }
    await act(async () => {
      api.modpack.useModpackStore.getState().setManifest(manifest as never)
      await settle()
    })
    for (const hook of [side, home]) {
      expect(hook.result.current).toMatchObject({ updateAvailable: true, latestVersion: '1.1.0', currentVersion: '1.0.0' })
    }
    expect(api.log.filter((r) => r.url === '/api/manifest')).toHaveLength(0)
    // One check for both: the core is asked once.
    expect(api.ipc.callsOf('installed_modpack_version')).toHaveLength(1)
    expect(api.ipc.callsOf('installed_modpack_version')[0].args).toMatchObject({ request: { version: '1.1.0' } })
    side.unmount()
    home.unmount()
  })
})

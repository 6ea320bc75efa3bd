import { act, render } from '@testing-library/react'
import { Profiler } from 'react'
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'

import { sameShownSystem } from '../src/screens/home/homeFigures'
import { useLauncherStatus } from '../src/screens/home/launcherStatus'
import { useServerStatusPoll } from '../src/screens/login/LoginScreen'

;(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true

const answers = vi.hoisted(() => ({ status: [] as unknown[], system: [] as unknown[] }))
const next = (list: unknown[]) => (list.length > 1 ? list.shift() : list[0])

vi.mock('../src/api/endpoints', async (original) => ({
  ...(await original<typeof import('../src/api/endpoints')>()),
  getServerStatus: async () => structuredClone(next(answers.status)),
}))
vi.mock('../src/screens/login/earlyStatus', () => ({
  readServerStatus: async () => structuredClone(next(answers.status)),
}))
vi.mock('../src/native/bridge', async (original) => ({
  ...(await original<typeof import('../src/native/bridge')>()),
  invokeCommand: async () => structuredClone(next(answers.system)),
}))

const status = (online: number) => ({ online: true, ping: 21, players: { online, max: 40 } })
const machine = (availableRamMb: number) => ({ totalRamMb: 16384, availableRamMb, cpuCores: 8, cpuName: 'Test CPU' })

beforeEach(() => vi.useFakeTimers())
afterEach(() => {
  vi.useRealTimers()
})

// Commits of a probe using the hook: after the first answer, then after each 30 s poll.
async function commitsPerPoll(useHook: () => unknown, polls: number) {
  let commits = 0
  const Probe = () => {
    useHook()
    return null
  }
  const view = render(
    <Profiler id="probe" onRender={() => commits++}>
      <Probe />
    </Profiler>,
  )
  await act(() => vi.advanceTimersByTimeAsync(0))
  const counts = [commits]
  for (let i = 0; i < polls; i++) {
    commits = 0
    await act(() => vi.advanceTimersByTimeAsync(30_000))
    counts.push(commits)
  }
  view.unmount()
  return counts
}

describe('a poll whose answer is what the screen shows renders nothing', () => {
  test.each([
    ['home', () => useLauncherStatus(30_000, sameShownSystem)],
    ['login', () => useServerStatusPoll(true)],
  ])('%s: equal answers render nothing, a changed one renders once', async (_, useHook) => {
    // The free memory moves by 5 MB (shown as the same 7.8 GB), then a player joins.
    answers.system = [machine(8000), machine(8005), machine(8005), machine(8005)]
    answers.status = [status(2), status(2), status(2), status(3)]
    const [first, ...polls] = await commitsPerPoll(useHook, 3)
    expect(first).toBeGreaterThan(0)
    expect(polls).toEqual([0, 0, 1])
  })
})

// The 30-second poll of the machine's resources and the server status, with the smoothing of bad answers.
import { useEffect, useState } from 'react'

import { ActivityAwarePoller } from '../../activity/poller'
import { getServerStatus, type ServerStatus } from '../../api/endpoints'
import { invokeCommand } from '../../native/bridge'

export interface DetailedSystemInfo {
  totalRamMb: number
  availableRamMb: number
  cpuCores: number
  cpuName: string
  [member: string]: unknown
}

export type ShownStatus = ServerStatus & { stale?: boolean }

export interface Smoothed {
  shown: ShownStatus | null
  bad: number
}

const OFFLINE_AFTER = 3

// The status to show after one answer, from the one shown before and the count of bad answers in a row. A
// failed request (null) counts as an offline answer, so a launcher API that stays down ends as offline.
export function smoothServerStatus(previous: ShownStatus | null, bad: number, answer: ServerStatus | null): Smoothed {
  if (answer === null) {
    const count = bad + 1
    return { shown: count < OFFLINE_AFTER && previous ? { ...previous, stale: true } : null, bad: count }
  }
  const max = answer.players?.max ?? 0
  if (answer.online === true && answer.partial !== true && max > 0 && (answer.ping ?? 0) > 0) {
    return { shown: answer, bad: 0 }
  }
  if (answer.partial === true || (answer.probe === 'tcp' && max === 0)) {
    const shown = previous
      ? { ...previous, partial: true, stale: true, probe: answer.probe, lastChecked: answer.lastChecked, motd: answer.motd }
      : answer
    return { shown, bad: bad + 1 }
  }
  const count = bad + 1
  if (count < OFFLINE_AFTER && previous) return { shown: { ...previous, stale: true, lastChecked: answer.lastChecked }, bad: count }
  return { shown: answer, bad: count }
}

export interface LauncherStatus {
  system: DetailedSystemInfo | null
  server: ShownStatus | null
  lastUpdated: number | null
}

export function useLauncherStatus(periodMs = 30_000): LauncherStatus {
  const [status, setStatus] = useState<LauncherStatus>({ system: null, server: null, lastUpdated: null })
  useEffect(() => {
    let smoothed: Smoothed = { shown: null, bad: 0 }
    return ActivityAwarePoller(async (signal) => {
      const [system, server] = await Promise.all([
        invokeCommand<DetailedSystemInfo>('get_detailed_system_info').catch(() => null),
        getServerStatus().catch(() => null),
      ])
      if (signal.aborted) return
      smoothed = smoothServerStatus(smoothed.shown, smoothed.bad, server)
      setStatus((s) => ({ system: system ?? s.system, server: smoothed.shown, lastUpdated: Date.now() }))
    }, periodMs)
  }, [periodMs])
  return status
}

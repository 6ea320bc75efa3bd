// The 30-second poll of the machine's resources and the server status, with the smoothing of bad answers.
import { useEffect, useRef, useState } from 'react'

import { ActivityAwarePoller } from '../../activity/poller'
import { sameContent } from '../../activity/sameContent'
import { getServerStatus, type ServerStatus } from '../../api/endpoints'
import { type DetailedSystemInfo, getDetailedSystemInfo } from '../../native/systemInfo'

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

// Whether two readings of the machine show the same on screen; by default, the same content.
export type SameSystem = (a: DetailedSystemInfo, b: DetailedSystemInfo) => boolean

export function useLauncherStatus(periodMs = 30_000, sameSystem: SameSystem = sameContent): LauncherStatus {
  const [status, setStatus] = useState<{ system: DetailedSystemInfo | null; server: ShownStatus | null }>({
    system: null,
    server: null,
  })
  // The time of the last run, read when the screen renders: a run that changes nothing renders nothing.
  const lastUpdated = useRef<number | null>(null)
  const same = useRef(sameSystem)
  same.current = sameSystem
  useEffect(() => {
    let smoothed: Smoothed = { shown: null, bad: 0 }
    let shown: { system: DetailedSystemInfo | null; server: ShownStatus | null } = { system: null, server: null }
    return ActivityAwarePoller(async (signal) => {
      const [system, server] = await Promise.all([
        getDetailedSystemInfo().catch(() => null),
        getServerStatus().catch(() => null),
      ])
      if (signal.aborted) return
      smoothed = smoothServerStatus(smoothed.shown, smoothed.bad, server)
      lastUpdated.current = Date.now()
      const nextSystem = system && !(shown.system && same.current(shown.system, system)) ? system : shown.system
      const nextServer = sameContent(shown.server, smoothed.shown) ? shown.server : smoothed.shown
      if (nextSystem === shown.system && nextServer === shown.server) return
      shown = { system: nextSystem, server: nextServer }
      setStatus(shown)
    }, periodMs)
  }, [periodMs])
  return { ...status, lastUpdated: lastUpdated.current }
}

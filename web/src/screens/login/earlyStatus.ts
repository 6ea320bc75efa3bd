// The sign-in screen's first status read, started while the splash still shows: the screen that follows it then
// paints with its answer instead of asking only once it has mounted.
import { getServerStatus, type ServerStatus } from '../../api/endpoints'

// An early read older than this is not taken: the screen asks again.
export const EARLY_STATUS_MAX_AGE_MS = 5_000

let early: { at: number; read: Promise<ServerStatus> } | null = null
let started = false

// Started once per page.
export function startEarlyServerStatus(now: () => number = Date.now): void {
  if (started) return
  started = true
  const read = getServerStatus()
  read.catch(() => {})
  early = { at: now(), read }
}

// The early read when one is waiting and still fresh, else a request of its own.
export function readServerStatus(now: () => number = Date.now): Promise<ServerStatus> {
  const waiting = early
  early = null
  if (waiting && now() - waiting.at <= EARLY_STATUS_MAX_AGE_MS) return waiting.read
  return getServerStatus()
}

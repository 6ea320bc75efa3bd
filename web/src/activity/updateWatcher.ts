// The page's one source of truth about launcher updates: a single-flight check, fresh for 600 s unless a later
// one failed, polled while someone listens and the launcher is visible.
import { useSyncExternalStore } from 'react'

import { SETTINGS } from '../config'
import { hasNativeRuntime, openExternalUrl } from '../native/bridge'
import { appVersion } from '../native/shellWindow'
import { checkForUpdate, installUpdate, type UpdateCheckAnswer, type UpdateInstallResult } from '../native/updates'
import { ActivityAwarePoller } from './poller'
import { type InstallMode, isNewerVersion } from './versions'

export interface UpdateSnapshot {
  available: boolean
  version: string | null
  notes: string | null
  critical: boolean
  installMode: InstallMode
  currentVersion: string
}

export const UPDATE_INTERVAL_MS = 600_000
export const NATIVE_UPDATE_UNAVAILABLE = 'Mise à jour native indisponible.'
export const UPDATE_GONE_TEXT = 'Cette mise à jour n’est plus disponible. Réessayez dans un instant.'
export const MANUAL_UPDATE_TEXT = 'Téléchargez la nouvelle version sur le site, puis relancez le launcher.'

export interface UpdateWatcherOptions {
  check: () => Promise<UpdateCheckAnswer>
  getVersion: () => Promise<string>
  enabled: () => boolean
  intervalMs: number
  now?: () => number
}

const SNAPSHOT_FIELDS: (keyof UpdateSnapshot)[] = ['available', 'version', 'notes', 'critical', 'installMode', 'currentVersion']

export class UpdateWatcher {
  private snapshot: UpdateSnapshot
  private listeners = new Set<() => void>()
  private inFlight: Promise<UpdateSnapshot> | null = null
  // When the snapshot's answer came, and whether a check failed since: a failure leaves the snapshot as it was,
  // but no later refresh takes it as fresh.
  private answer: { at: number } | null = null
  private failedSince = false
  private version: string | null = null
  private stopPoller: (() => void) | null = null
  private readonly options: UpdateWatcherOptions

  constructor(options: UpdateWatcherOptions, initialVersion: string) {
    this.options = options
    this.snapshot = { available: false, version: null, notes: null, critical: false, installMode: 'automatic', currentVersion: initialVersion }
  }

  getSnapshot = (): UpdateSnapshot => this.snapshot

  // The check the snapshot comes from (a new record for each answer), or null before any answered.
  lastAnswer = (): { readonly at: number } | null => this.answer

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener)
    if (this.listeners.size === 1 && this.options.enabled()) {
      this.stopPoller = ActivityAwarePoller(() => this.refresh(), this.options.intervalMs)
    }
    return () => {
      this.listeners.delete(listener)
      if (this.listeners.size === 0) {
        this.stopPoller?.()
        this.stopPoller = null
      }
    }
  }

  refresh({ force = false }: { force?: boolean } = {}): Promise<UpdateSnapshot> {
    if (!this.options.enabled()) return Promise.reject(new Error(NATIVE_UPDATE_UNAVAILABLE))
    if (this.inFlight) return this.inFlight
    const now = this.options.now ?? Date.now
    if (!force && !this.failedSince && this.answer !== null && now() - this.answer.at < this.options.intervalMs) {
      return Promise.resolve(this.snapshot)
    }
    const run = this.check(now)
      .catch((failure: unknown) => {
        this.failedSince = true
        throw failure
      })
      .finally(() => {
        this.inFlight = null
      })
    this.inFlight = run
    return run
  }

  private async check(now: () => number): Promise<UpdateSnapshot> {
    if (this.version === null) this.version = await this.options.getVersion()
    const running = this.version
    const answer = (await this.options.check()) ?? {}
    const available = answer.available === true && isNewerVersion(answer.version ?? '', running)
    const mode = answer.installMode
    const next: UpdateSnapshot = {
      available,
      version: available ? (answer.version ?? null) : null,
      notes: available ? (answer.notes ?? null) : null,
      critical: available && answer.critical === true,
      installMode: mode === 'package-handoff' || mode === 'manual' ? mode : 'automatic',
      currentVersion: running,
    }
    this.answer = { at: now() }
    this.failedSince = false
    if (SNAPSHOT_FIELDS.some((k) => next[k] !== this.snapshot[k])) {
      this.snapshot = next
      for (const listener of [...this.listeners]) listener()
    }
    return this.snapshot
  }
}

export const updateWatcher = new UpdateWatcher(
  {
    check: checkForUpdate,
    getVersion: appVersion,
    enabled: hasNativeRuntime,
    intervalMs: UPDATE_INTERVAL_MS,
  },
  SETTINGS.version,
)

export function useUpdateSnapshot(): UpdateSnapshot {
  return useSyncExternalStore(updateWatcher.subscribe, updateWatcher.getSnapshot)
}

export async function installAvailableUpdate(): Promise<UpdateInstallResult> {
  const snapshot = await updateWatcher.refresh({ force: true })
  if (!snapshot.available) throw new Error(UPDATE_GONE_TEXT)
  if (snapshot.installMode === 'manual') {
    openExternalUrl(SETTINGS.productSiteUrl)
    return { success: true, message: MANUAL_UPDATE_TEXT, handoff: false }
  }
  return installUpdate()
}

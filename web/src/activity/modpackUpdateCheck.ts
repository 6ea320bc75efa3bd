// Whether the installed modpack is behind the published one, checked every 600 s while the launcher is visible.
import { useEffect, useSyncExternalStore } from 'react'

import { getManifest } from '../api/endpoints'
import { getAppPaths, getInstalledModpackVersion } from '../native/commands'
import { useModpackStore } from '../stores/modpackStore'
import { useSettingsStore } from '../stores/settingsStore'
import type { ModpackManifest, PerformanceProfile } from '../types/records'
import { ActivityAwarePoller } from './poller'

export interface ModpackUpdateCheck {
  updateAvailable: boolean
  latestVersion: string | null
  currentVersion: string | null
  lastChecked: Date | null
  checking: boolean
  // What the last check found on disk: "missing" when no install of the pack is there yet.
  installState: 'unknown' | 'missing' | 'installed'
}

export const MODPACK_CHECK_INTERVAL_MS = 600_000

const initial: ModpackUpdateCheck = {
  updateAvailable: false,
  latestVersion: null,
  currentVersion: null,
  lastChecked: null,
  checking: false,
  installState: 'unknown',
}

// One check for the whole page: the side bar and the home screen read the same result, so each run asks the
// core once. It runs while some component uses it and starts again when what it checks changes.
type CheckKey = readonly [string, PerformanceProfile, ModpackManifest | null, unknown]

interface RunningCheck {
  key: CheckKey
  users: number
  stop: () => void
}

let shown: ModpackUpdateCheck = initial
let running: RunningCheck | null = null
const listeners = new Set<() => void>()

function publish(next: (r: ModpackUpdateCheck) => ModpackUpdateCheck): void {
  shown = next(shown)
  for (const listener of listeners) listener()
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener)
  return () => listeners.delete(listener)
}

const snapshot = () => shown

function startCheck([installRoot, profile, storedManifest]: CheckKey): () => void {
  let first = true
  return ActivityAwarePoller(async (signal) => {
    // The first run checks the manifest the store holds. While the store has none yet, it waits for it (the
    // check restarts when the store's manifest changes) instead of fetching the same manifest a second time.
    const held = first ? storedManifest : null
    const waiting = first && !held
    first = false
    if (waiting) return
    publish((r) => ({ ...r, checking: true }))
    try {
      const manifest: ModpackManifest = held ?? (await getManifest())
      if (signal.aborted) return
      const paths = await getAppPaths()
      if (signal.aborted) return
      const installed = await getInstalledModpackVersion(manifest, installRoot, paths, profile)
      if (signal.aborted) return
      const current = installed?.version ?? null
      const updateAvailable =
        (current !== null && current !== manifest.version) ||
        (installed !== undefined && current === null && installed.requiresSync)
      const installState = installed === undefined ? 'unknown' : current === null ? 'missing' : 'installed'
      publish(() => ({
        updateAvailable,
        latestVersion: manifest.version,
        currentVersion: current,
        lastChecked: new Date(),
        checking: false,
        installState,
      }))
    } catch {
      if (!signal.aborted) publish((r) => ({ ...r, checking: false }))
    }
  }, MODPACK_CHECK_INTERVAL_MS)
}

// Joins the running check when it checks the same things, else starts the check anew; answers the release.
// The last result stays shown while a new check runs: React releases and joins again on every key change.
function joinCheck(key: CheckKey): () => void {
  if (!running || running.key.some((v, i) => v !== key[i])) {
    running?.stop()
    running = { key, users: 0, stop: startCheck(key) }
  }
  const mine = running
  mine.users++
  return () => {
    if (running !== mine || --mine.users > 0) return
    mine.stop()
    running = null
  }
}

export function useModpackUpdateCheck(): ModpackUpdateCheck {
  const installRoot = useSettingsStore((s) => s.settings.general.installRoot)
  const profile = useSettingsStore((s) => s.settings.general.performanceProfile)
  const storedManifest = useModpackStore((s) => s.manifest)
  const lastSync = useModpackStore((s) => s.lastSync)
  const result = useSyncExternalStore(subscribe, snapshot)

  useEffect(() => joinCheck([installRoot, profile, storedManifest, lastSync]), [installRoot, profile, storedManifest, lastSync])

  return result
}

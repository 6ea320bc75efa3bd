// Whether the installed modpack is behind the published one, checked every 600 s while the launcher is visible.
import { useEffect, useState } from 'react'

import { getManifest } from '../api/endpoints'
import { getAppPaths, getInstalledModpackVersion } from '../native/commands'
import { type ModpackManifest, useModpackStore } from '../stores/modpackStore'
import { useSettingsStore } from '../stores/settingsStore'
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

export function useModpackUpdateCheck(): ModpackUpdateCheck {
  const installRoot = useSettingsStore((s) => s.settings.general.installRoot)
  const profile = useSettingsStore((s) => s.settings.general.performanceProfile)
  const storedManifest = useModpackStore((s) => s.manifest)
  const lastSync = useModpackStore((s) => s.lastSync)
  const [result, setResult] = useState<ModpackUpdateCheck>(initial)

  useEffect(() => {
    let first = true
    return ActivityAwarePoller(async (signal) => {
      // The first run checks the manifest the store holds. While the store has none yet, it waits for it (the
      // check restarts when the store's manifest changes) instead of fetching the same manifest a second time.
      const held = first ? storedManifest : null
      const waiting = first && !held
      first = false
      if (waiting) return
      setResult((r) => ({ ...r, checking: true }))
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
        setResult({
          updateAvailable,
          latestVersion: manifest.version,
          currentVersion: current,
          lastChecked: new Date(),
          checking: false,
          installState,
        })
      } catch {
        if (!signal.aborted) setResult((r) => ({ ...r, checking: false }))
      }
    }, MODPACK_CHECK_INTERVAL_MS)
  }, [installRoot, profile, storedManifest, lastSync])

  return result
}

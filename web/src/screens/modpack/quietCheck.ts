// The modpack screen's quiet check: what is on disk for the held manifest and folder, asked once for each
// manifest, folder, profile and sync, and moving no file.
import { useEffect, useRef } from 'react'

import { verifyModpack } from '../../native/commands'
import type { PlatformInfo } from '../../native/platform'
import { useModpackStore } from '../../stores/modpackStore'
import { useSettingsStore } from '../../stores/settingsStore'
import type { ModpackManifest, PerformanceProfile, SyncResult, SyncStatus } from '../../types/records'

const SYNC_RUNNING: readonly SyncStatus[] = ['preparing', 'verifying', 'downloading', 'applying']

interface Checked {
  manifest: ModpackManifest
  folder: string
  profile: PerformanceProfile
  lastSync: SyncResult | null
}

const sameCheck = (a: Checked | null, b: Checked) =>
  a !== null && a.manifest === b.manifest && a.folder === b.folder && a.profile === b.profile && a.lastSync === b.lastSync

// `busy`: an action of the screen runs; its end may call for a check.
export function useQuietCheck(platform: PlatformInfo | null, busy: boolean): void {
  const manifest = useModpackStore((s) => s.manifest)
  const installPath = useModpackStore((s) => s.installPath)
  const verification = useModpackStore((s) => s.verification)
  const status = useModpackStore((s) => s.status)
  const lastSync = useModpackStore((s) => s.lastSync)
  const profile = useSettingsStore((s) => s.settings.general.performanceProfile)
  const own = useRef({ running: false, tried: null as Checked | null, busy })
  own.current.busy = busy

  useEffect(() => {
    const state = own.current
    // The check the store now calls for, unless this one was already asked.
    const wanted = (): Checked | null => {
      const s = useModpackStore.getState()
      if (!platform || state.busy || !s.manifest || !s.installPath || s.verification || SYNC_RUNNING.includes(s.status)) return null
      const key = {
        manifest: s.manifest,
        folder: s.installPath,
        profile: useSettingsStore.getState().settings.general.performanceProfile,
        lastSync: s.lastSync,
      }
      return sameCheck(state.tried, key) ? null : key
    }
    if (state.running || !wanted()) return
    state.running = true
    void (async () => {
      try {
        // Each round asks about a new state; a report for a manifest, folder or profile replaced meanwhile is dropped.
        for (let key = wanted(); key; key = wanted()) {
          state.tried = key
          const report = await verifyModpack({
            manifest: key.manifest,
            installPath: key.folder,
            platform: platform!.platform,
            performanceProfile: key.profile,
            applyModSet: false,
          }).catch(() => null)
          const s = useModpackStore.getState()
          const profileNow = useSettingsStore.getState().settings.general.performanceProfile
          if (report && !s.verification && s.manifest === key.manifest && s.installPath === key.folder && profileNow === key.profile) {
            s.setVerification(report)
          }
        }
      } finally {
        state.running = false
      }
    })()
  }, [platform, busy, manifest, installPath, verification, status, lastSync, profile])
}

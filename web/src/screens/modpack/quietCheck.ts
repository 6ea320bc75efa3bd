// The modpack screen's quiet check: what is on disk for the held manifest and folder, moving no file. Asked on each
// visit, again for each new manifest, folder, profile and sync while no report is held, and by "Rafraîchir".
import { useCallback, useEffect, useRef } from 'react'

import { verifyModpack } from '../../native/commands'
import type { PlatformInfo } from '../../native/platform'
import { type ModpackState, syncRunning, useModpackStore } from '../../stores/modpackStore'
import { useSettingsStore } from '../../stores/settingsStore'
import type { ModpackManifest, PerformanceProfile, SyncResult, VerificationReport } from '../../types/records'

interface Checked {
  manifest: ModpackManifest
  folder: string
  profile: PerformanceProfile
  lastSync: SyncResult | null
}

const sameCheck = (a: Checked | null, b: Checked) =>
  a !== null && a.manifest === b.manifest && a.folder === b.folder && a.profile === b.profile && a.lastSync === b.lastSync

// What a check would look at now: none without a manifest and folder, or while a sync writes the folder.
function heldCheck(s: ModpackState): Checked | null {
  if (!s.manifest || !s.installPath || syncRunning(s.status)) return null
  const profile = useSettingsStore.getState().settings.general.performanceProfile
  return { manifest: s.manifest, folder: s.installPath, profile, lastSync: s.lastSync }
}

// One read-only check of `key`. Its report is stored while the store still holds that manifest, folder and
// profile, in place of `replacing` (the report held when it was asked; 'any' for whatever is held then); a check
// that fails leaves the replaced report out, its files' states being unknown.
async function checkOnce(platform: string, key: Checked, replacing: VerificationReport | null | 'any'): Promise<VerificationReport> {
  let report: VerificationReport | null = null
  try {
    report = await verifyModpack({
      manifest: key.manifest,
      installPath: key.folder,
      platform,
      performanceProfile: key.profile,
      applyModSet: false,
    })
    return report
  } finally {
    const s = useModpackStore.getState()
    const profileNow = useSettingsStore.getState().settings.general.performanceProfile
    const current = s.manifest === key.manifest && s.installPath === key.folder && profileNow === key.profile
    if (current && (replacing === 'any' || s.verification === replacing) && s.verification !== report) s.setVerification(report)
  }
}

// `busy`: an action of the screen runs; its end may call for a check. Answers the check "Rafraîchir" asks: the
// report of what the store holds then, or none when there is nothing to check.
export function useQuietCheck(platform: PlatformInfo | null, busy: boolean): () => Promise<VerificationReport | null> {
  const manifest = useModpackStore((s) => s.manifest)
  const installPath = useModpackStore((s) => s.installPath)
  const verification = useModpackStore((s) => s.verification)
  const status = useModpackStore((s) => s.status)
  const lastSync = useModpackStore((s) => s.lastSync)
  const profile = useSettingsStore((s) => s.settings.general.performanceProfile)
  // `doubted`: this visit does not trust the report held when it began (none, or one of an earlier visit) until a
  // check has answered again.
  const own = useRef({
    running: false,
    tried: null as Checked | null,
    busy,
    doubted: { report: useModpackStore.getState().verification } as { report: VerificationReport | null } | null,
  })
  own.current.busy = busy

  useEffect(() => {
    const state = own.current
    // The check the store now calls for, unless this one was already asked.
    const wanted = (): Checked | null => {
      const s = useModpackStore.getState()
      const key = platform && !state.busy ? heldCheck(s) : null
      if (!key) return null
      if (state.doubted) {
        if (s.verification === state.doubted.report) return key
        state.doubted = null
      }
      return s.verification || sameCheck(state.tried, key) ? null : key
    }
    if (state.running || !wanted()) return
    state.running = true
    void (async () => {
      try {
        // Each round asks about a new state; a report for a manifest, folder or profile replaced meanwhile is dropped.
        for (let key = wanted(); key; key = wanted()) {
          const replacing = useModpackStore.getState().verification
          state.tried = key
          state.doubted = null
          await checkOnce(platform!.platform, key, replacing).catch(() => null)
        }
      } finally {
        state.running = false
      }
    })()
  }, [platform, busy, manifest, installPath, verification, status, lastSync, profile])

  // Asked while its action holds the other checks back: the newest question, so its answer replaces any report.
  return useCallback(async () => {
    const key = platform ? heldCheck(useModpackStore.getState()) : null
    if (!key) return null
    own.current.tried = key
    own.current.doubted = null
    return checkOnce(platform!.platform, key, 'any')
  }, [platform])
}

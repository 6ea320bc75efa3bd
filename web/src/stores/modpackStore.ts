// The modpack state of this page load: the manifest (or that its last load ended without one), the sync status
// and progress, the last sync and check.
import { create } from 'zustand'

import type { DownloadProgress, ModpackManifest, SyncResult, SyncStatus, VerificationReport } from '../types/records'

export interface ModpackState {
  manifest: ModpackManifest | null
  // A manifest load ended without one, and none has been stored since.
  manifestFailed: boolean
  status: SyncStatus
  progress: DownloadProgress | null
  verification: VerificationReport | null
  lastSync: SyncResult | null
  error: string | null
  installPath: string | null
  setManifest(manifest: ModpackManifest | null): void
  setManifestFailed(): void
  setInstallPath(path: string | null): void
  setVerification(report: VerificationReport | null): void
  // The install folder and its report, when the folder is no longer the one the settings name.
  forgetInstallFolder(): void
  beginSync(installPath: string | null): void
  setProgress(progress: DownloadProgress): void
  completeSync(result: SyncResult): void
  setError(message: string): void
}

// The statuses of a sync that has begun and not ended.
const RUNNING: ReadonlySet<SyncStatus> = new Set(['preparing', 'verifying', 'downloading', 'applying'])
export const syncRunning = (status: SyncStatus) => RUNNING.has(status)

const startingProgress = (): DownloadProgress => ({
  currentFile: '',
  percentage: 0,
  downloaded: 0,
  total: 0,
  speed: 0,
  elapsed: 0,
  remaining: 0,
  completedFiles: 0,
  totalFiles: 0,
  status: 'preparing',
})

export const useModpackStore = create<ModpackState>()((set) => ({
  manifest: null,
  manifestFailed: false,
  status: 'idle',
  progress: null,
  verification: null,
  lastSync: null,
  error: null,
  installPath: null,
  setManifest: (manifest) => set(manifest ? { manifest, manifestFailed: false } : { manifest }),
  setManifestFailed: () => set({ manifestFailed: true }),
  setInstallPath: (installPath) => set({ installPath }),
  setVerification: (verification) => set({ verification }),
  forgetInstallFolder: () => set({ installPath: null, verification: null }),
  beginSync: (installPath) => set({ installPath, status: 'preparing', error: null, progress: startingProgress() }),
  setProgress: (progress) => set({ status: progress.status, progress, error: null }),
  completeSync: (result) =>
    set((s) => ({
      status: 'completed',
      lastSync: result,
      // The files changed: a report from before the sync no longer says what is on disk.
      verification: null,
      installPath: result.installedPath,
      error: null,
      progress: s.progress ? { ...s.progress, percentage: 100, status: 'completed' } : s.progress,
    })),
  setError: (message) =>
    set((s) =>
      message
        ? { error: message, status: 'failed', progress: s.progress ? { ...s.progress, status: 'failed' } : s.progress }
        : { error: message },
    ),
}))

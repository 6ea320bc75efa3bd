// What home shows of a launch that goes on after "Annuler" closed its dialog: the launch button's text, and the
// titles of the buttons the running launch keeps disabled.
import { useLaunchController } from '../../launch/launchController'
import { syncRunning, useModpackStore } from '../../stores/modpackStore'
import type { SyncStatus } from '../../types/records'

export const LAUNCH_GOES_ON = 'Lancement en cours…'
export const SYNC_HELD_BY_LAUNCH = 'Indisponible pendant le lancement en cours, qui synchronise lui-même le modpack.'
export const UPDATE_HELD_BY_LAUNCH = 'Indisponible pendant le lancement en cours.'

// The launch's step, or the sync's percentage while the launch syncs.
export function launchDetail(step: number, steps: readonly string[], status: SyncStatus, percentage: number | null | undefined): string {
  if (syncRunning(status)) return `Synchronisation ${Math.round(Math.min(100, Math.max(0, percentage ?? 0)))}%`
  return steps[Math.min(7, Math.max(0, step))] ?? ''
}

export const backgroundLaunchTitle = (detail: string) =>
  `Le lancement continue en arrière-plan : le jeu démarrera de lui-même à la fin (${detail}).`

export interface LaunchActivity {
  // A launch runs with its dialog closed; `detail` says where it is.
  background: boolean
  detail: string
}

export function useLaunchActivity(): LaunchActivity {
  const running = useLaunchController((s) => s.launching)
  const dialogOpen = useLaunchController((s) => s.dialogOpen)
  const step = useLaunchController((s) => s.progress.step)
  const steps = useLaunchController((s) => s.progress.steps)
  const background = running && !dialogOpen
  const status = useModpackStore((s) => s.status)
  // Read only while shown: the dialog's own progress does not redraw home.
  const percentage = useModpackStore((s) => (background ? s.progress?.percentage : null))
  return { background, detail: background ? launchDetail(step, steps, status, percentage) : '' }
}

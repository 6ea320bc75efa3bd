// The home screen's launch action around the pipeline, the required update it may start, and what the two
// launch dialogs show.
import toast from 'react-hot-toast'
import { create } from 'zustand'

import { MANUAL_UPDATE_TEXT, UPDATE_GONE_TEXT, updateWatcher } from '../activity/updateWatcher'
import { SETTINGS } from '../config'
import { hasNativeRuntime, openExternalUrl } from '../native/bridge'
import { setPresence } from '../native/commands'
import { runWindowAction } from '../native/shellWindow'
import { installUpdate, updateInstallFailureText } from '../native/updates'
import { useSettingsStore } from '../stores/settingsStore'
import { LAUNCH_AUTH_CODES, toLauncherError } from './launchErrors'
import { initialLaunchProgress, type LaunchProgress, run_launch_pipeline } from './pipeline'

export const CRITICAL_UPDATE_TOAST = 'Mise à jour obligatoire pour continuer à jouer. Installe-la d’abord.'
export const LAUNCHED_TOAST = 'Minecraft est lancé.'
const NOT_YET_PUBLISHED =
  'Le serveur exige une version plus récente, pas encore disponible au téléchargement. Réessayez dans une minute.'

export interface LaunchControllerState {
  launching: boolean
  installing: boolean
  lowSpecSaving: boolean
  dialogOpen: boolean
  progress: LaunchProgress
  errorMessage: string | null
  handoff: string | null
  launchGame(): Promise<void>
  installRequiredUpdate(): Promise<void>
  closeDialog(): void
  dismissError(): void
}

// Installs the offered update as the required one: "manual" opens the site, anything else the native install.
export async function installOfferedUpdate(onHandoff: (message: string) => void): Promise<void> {
  const snapshot = await updateWatcher.refresh({ force: true })
  if (!snapshot.available) throw new Error(UPDATE_GONE_TEXT)
  if (snapshot.installMode === 'manual') {
    openExternalUrl(SETTINGS.productSiteUrl)
    toast.success(MANUAL_UPDATE_TEXT, { duration: 10_000 })
    return
  }
  const answer = await installUpdate()
  if (answer.handoff) onHandoff(answer.message ?? '')
  if (answer.message) toast.success(answer.message, { duration: 12_000 })
}

export const useLaunchController = create<LaunchControllerState>()((set, get) => ({
  launching: false,
  installing: false,
  lowSpecSaving: false,
  dialogOpen: false,
  progress: initialLaunchProgress(),
  errorMessage: null,
  handoff: null,

  async launchGame() {
    const { launching, installing, lowSpecSaving } = get()
    if (launching || installing || lowSpecSaving) return
    const snapshot = updateWatcher.getSnapshot()
    if (snapshot.available && snapshot.critical) {
      toast.error(CRITICAL_UPDATE_TOAST)
      return
    }
    set({ launching: true, errorMessage: null, progress: initialLaunchProgress(), dialogOpen: true })
    void setPresence('launching')
    try {
      await run_launch_pipeline((progress) => set({ progress }))
      toast.success(LAUNCHED_TOAST)
      set({ dialogOpen: false })
      if (useSettingsStore.getState().settings.general.minimizeOnLaunch && hasNativeRuntime()) {
        await runWindowAction('minimize').catch(() => {})
      }
    } catch (failure) {
      void setPresence('clear')
      const error = toLauncherError(failure)
      set((s) => ({
        dialogOpen: false,
        errorMessage: error.message,
        progress: { ...s.progress, error: { title: error.title, message: error.message, action: error.action, retryable: error.retryable } },
      }))
      if (error.code === LAUNCH_AUTH_CODES.UPDATE_REQUIRED) void get().installRequiredUpdate()
    } finally {
      set({ launching: false })
    }
  },

  async installRequiredUpdate() {
    if (!hasNativeRuntime() || get().installing) return
    set({ installing: true })
    try {
      const snapshot = await updateWatcher.refresh({ force: true })
      if (!snapshot.available) {
        toast.error(NOT_YET_PUBLISHED)
        return
      }
      get().dismissError()
      await installOfferedUpdate((handoff) => set({ handoff }))
    } catch (error) {
      toast.error(updateInstallFailureText(error, 'required'))
    } finally {
      set({ installing: false })
    }
  },

  closeDialog: () => set({ dialogOpen: false }),
  dismissError: () => set((s) => ({ errorMessage: null, progress: { ...s.progress, error: null } })),
}))

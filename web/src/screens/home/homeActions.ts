// The home screen's actions: verify and repair the installed modpack against a fresh manifest, sync it, install
// the launcher's update and switch to the low-spec profile, each with its busy state.
import { useState } from 'react'
import toast from 'react-hot-toast'

import { installOfferedUpdate, type LaunchControllerState, useLaunchController } from '../../launch/launchController'
import { fetchManifestWithFallback } from '../../launch/manifestLoad'
import {
  detectPlatform,
  GameService,
  getAppPaths,
  repairModpack,
  resolveInstallPath,
  verifyModpack,
} from '../../native/commands'
import { errorMessage } from '../../native/errorText'
import { updateInstallFailureText } from '../../native/updates'
import { useModpackStore } from '../../stores/modpackStore'
import { userConcurrency } from '../../stores/settingsRecords'
import { useSettingsStore } from '../../stores/settingsStore'
import type { ModpackManifest, SyncResult } from '../../types/records'
import { SYNC_HELD_BY_LAUNCH } from './backgroundLaunch'

export const NO_MANIFEST_TEXT = 'Manifest non chargé.'
const running = (what: string) =>
  `Minecraft est encore en cours d’exécution. Fermez complètement le jeu avant de ${what} le modpack.`

async function freshTarget(show: (m: ModpackManifest) => void) {
  const platform = (await detectPlatform()).platform
  const { manifest } = await fetchManifestWithFallback(platform)
  show(manifest)
  useModpackStore.getState().setManifest(manifest)
  const general = useSettingsStore.getState().settings.general
  const installPath =
    useModpackStore.getState().installPath ?? (await resolveInstallPath(manifest, general.installRoot, await getAppPaths()))
  return { platform, manifest, installPath, general }
}

export async function verifyFiles(shown: ModpackManifest | null, show: (m: ModpackManifest) => void): Promise<void> {
  if (!shown) {
    toast.error(NO_MANIFEST_TEXT)
    return
  }
  try {
    if (await GameService.isMinecraftRunning()) throw new Error(running('vérifier'))
    const { platform, manifest, installPath, general } = await freshTarget(show)
    const report = await verifyModpack({ manifest, installPath, platform, performanceProfile: general.performanceProfile })
    useModpackStore.getState().setVerification(report)
    useModpackStore.getState().setInstallPath(installPath)
    if (report.valid) toast.success('Installation vérifiée — modpack OK.')
    else toast.error(`${report.missing.length} manquant(s) · ${report.corrupted.length} corrompu(s)`)
  } catch (error) {
    toast.error(errorMessage(error) || 'Vérification impossible.')
  }
}

export async function repairFiles(shown: ModpackManifest | null, show: (m: ModpackManifest) => void): Promise<void> {
  if (!shown) {
    toast.error(NO_MANIFEST_TEXT)
    return
  }
  try {
    const { platform, manifest, installPath, general } = await freshTarget(show)
    if (await GameService.isMinecraftRunning()) throw new Error(running('réparer'))
    useModpackStore.getState().beginSync(installPath)
    const result = await repairModpack({
      manifest,
      installPath,
      platform,
      deltaUpdates: general.deltaUpdates,
      concurrency: userConcurrency(general),
      performanceProfile: general.performanceProfile,
    })
    useModpackStore.getState().completeSync(result)
    toast.success(`Réparation terminée · ${result.downloadedFiles} fichier(s) récupéré(s).`)
  } catch (error) {
    const text = errorMessage(error) || 'Réparation impossible.'
    useModpackStore.getState().setError(text)
    toast.error(text)
  }
}

const stillRunning = 'Minecraft est encore en cours d’exécution. Fermez complètement le jeu avant de modifier le modpack.'

// `run` with `setter` on while it runs.
const busy = (setter: (b: boolean) => void, run: () => Promise<void>) => async () => {
  setter(true)
  try {
    await run()
  } finally {
    setter(false)
  }
}

export function useHomeActions(
  manifest: ModpackManifest | null,
  show: (m: ModpackManifest) => void,
  controller: LaunchControllerState,
  sync: () => Promise<SyncResult>,
) {
  const setPerformanceProfile = useSettingsStore((s) => s.setPerformanceProfile)
  const [syncing, setSyncing] = useState(false)
  const [downloadOpen, setDownloadOpen] = useState(false)
  const [verifying, setVerifying] = useState(false)
  const [repairing, setRepairing] = useState(false)
  const [updating, setUpdating] = useState(false)
  const [handoff, setHandoff] = useState<string | null>(null)

  const switchLowSpec = async () => {
    const c = useLaunchController.getState()
    if (c.lowSpecSaving || c.launching || updating || verifying || repairing) return
    useLaunchController.setState({ lowSpecSaving: true })
    try {
      await setPerformanceProfile('lowEnd')
      toast.success('Mode PC peu puissant activé pour le prochain lancement.')
    } catch (failure) {
      toast.error(errorMessage(failure) || "Impossible d'enregistrer le profil.")
    } finally {
      useLaunchController.setState({ lowSpecSaving: false })
    }
  }
  const installUpdate = busy(setUpdating, async () => {
    if (controller.launching) return
    try {
      await installOfferedUpdate(setHandoff)
    } catch (failure) {
      toast.error(updateInstallFailureText(failure, 'home'))
    }
  })
  // The same sync as the modpack screen: a refusal before it starts is a toast; from the start on, the download
  // dialog tells this attempt's outcome.
  const syncPack = busy(setSyncing, async () => {
    try {
      if (await GameService.isMinecraftRunning()) throw new Error(stillRunning)
    } catch (failure) {
      toast.error(errorMessage(failure) || 'Action impossible')
      return
    }
    setDownloadOpen(true)
    const result = await sync().catch(() => null)
    if (result) toast.success(`Sync terminé · ${result.downloadedFiles} téléchargés, ${result.skippedFiles} ignorés.`)
  })

  return {
    syncing,
    verifying,
    repairing,
    updating,
    handoff,
    downloadOpen,
    closeDownload: () => setDownloadOpen(false),
    syncBusy: syncing || controller.launching || controller.installing || verifying || repairing,
    syncTitle: controller.launching ? SYNC_HELD_BY_LAUNCH : undefined,
    verify: busy(setVerifying, () => verifyFiles(manifest, show)),
    repair: busy(setRepairing, () => repairFiles(manifest, show)),
    syncPack,
    installUpdate,
    switchLowSpec,
  }
}

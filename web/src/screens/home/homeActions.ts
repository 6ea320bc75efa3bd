// The home screen's file actions: verify and repair the installed modpack against a fresh manifest.
import toast from 'react-hot-toast'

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
import { useModpackStore } from '../../stores/modpackStore'
import { userConcurrency } from '../../stores/settingsRecords'
import { useSettingsStore } from '../../stores/settingsStore'
import type { ModpackManifest } from '../../types/records'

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

// The platform of this machine, and the modpack operations that feed ModpackStore for every screen.
import { useCallback, useEffect, useRef, useState } from 'react'

import { fetchManifestWithFallback } from '../launch/manifestLoad'
import {
  detectPlatform,
  getAppPaths,
  getFreeDiskSpace,
  openFolder as openDirectory,
  repairModpack,
  resolveInstallPath,
  syncModpack,
  verifyModpack,
} from '../native/commands'
import { errorMessage } from '../native/errorText'
import type { PlatformInfo } from '../native/platform'
import { useModpackStore } from '../stores/modpackStore'
import { userConcurrency } from '../stores/settingsRecords'
import { useSettingsStore } from '../stores/settingsStore'
import type { ModpackManifest } from '../types/records'

export const ROOT_CHANGED_TEXT = "Le dossier d'installation a changé pendant sa résolution"
export const FOLDER_UNAVAILABLE_PREFIX = 'Dossier du modpack indisponible : '
export const MANIFEST_UNAVAILABLE_TEXT = 'indisponible (chargement impossible)'
export const MANIFEST_UNAVAILABLE_LINE = `Manifest ${MANIFEST_UNAVAILABLE_TEXT}`

// What stands for the manifest's name until there is one: loading, or `unavailable` once a load ended without one.
export function manifestNameOr(manifest: ModpackManifest | null, failed: boolean, unavailable: string): string {
  return manifest?.name ?? (failed ? unavailable : 'Chargement…')
}

// `detected`: the platform this visit's opening asked (or is asking), which the mount then does not ask again.
export function usePlatform(detected: PlatformInfo | Promise<PlatformInfo> | null = null) {
  const [platform, setPlatform] = useState<PlatformInfo | null>(detected instanceof Promise ? null : detected)
  const [isLoading, setLoading] = useState(!(detected && !(detected instanceof Promise)))
  const [error, setError] = useState<string | null>(null)
  const refresh = useCallback(async () => {
    setLoading(true)
    try {
      setPlatform(await detectPlatform())
      setError(null)
    } catch (failure) {
      setPlatform(null)
      setError(errorMessage(failure) || 'Détection plateforme impossible')
    } finally {
      setLoading(false)
    }
  }, [])
  const onMount = useRef(detected)
  useEffect(() => {
    const given = onMount.current
    if (given === null) {
      void refresh()
      return
    }
    let live = true
    if (given instanceof Promise) {
      void given.then((p) => {
        if (!live) return
        setPlatform(p)
        setLoading(false)
      })
    }
    return () => {
      live = false
    }
  }, [refresh])
  return { platform, isLoading, error, refresh }
}

export async function refreshManifestFor(platform: PlatformInfo | null, refresh = false): Promise<ModpackManifest | null> {
  if (!platform) return null
  const { manifest } = await fetchManifestWithFallback(platform.platform, refresh)
  const store = useModpackStore.getState()
  const before = store.manifest
  const same = before !== null && before.id === manifest.id && before.slug === manifest.slug
  store.setManifest(manifest)
  if (await storeFolderOf(manifest, same)) useModpackStore.setState({ error: null })
  return manifest
}

// Resolves and stores the install folder of the held manifest; a failure is the store's error, and a new
// manifest (not the `same` pack as before) then keeps no folder of the previous one.
export async function storeFolderOf(manifest: ModpackManifest, same = true): Promise<boolean> {
  const folderAtStore = useModpackStore.getState().installPath
  try {
    const root = useSettingsStore.getState().settings.general.installRoot
    const folder = await resolveInstallPath(manifest, root, await getAppPaths())
    if (useSettingsStore.getState().settings.general.installRoot !== root) throw new Error(ROOT_CHANGED_TEXT)
    useModpackStore.getState().setInstallPath(folder)
    return true
  } catch (failure) {
    const now = useModpackStore.getState()
    if (!same && now.manifest === manifest && now.installPath === folderAtStore) now.setInstallPath(null)
    useModpackStore.setState({ error: FOLDER_UNAVAILABLE_PREFIX + errorMessage(failure) })
    return false
  }
}

async function folderFor(manifest: ModpackManifest): Promise<string> {
  const known = useModpackStore.getState().installPath
  if (known) return known
  return resolveInstallPath(manifest, useSettingsStore.getState().settings.general.installRoot, await getAppPaths())
}

export function useModpack(platform: PlatformInfo | null) {
  const manifest = useModpackStore((s) => s.manifest)
  const status = useModpackStore((s) => s.status)
  const verification = useModpackStore((s) => s.verification)
  const lastSync = useModpackStore((s) => s.lastSync)
  const installPath = useModpackStore((s) => s.installPath)
  const error = useModpackStore((s) => s.error)

  // Every failure of the attempt reaches the store, those before the transfer starts too: the download dialog
  // shows this attempt's outcome, never the previous one's.
  const transfer = (kind: 'sync' | 'repair') => async () => {
    const store = useModpackStore.getState()
    store.beginSync(store.installPath)
    try {
      if (!platform) throw new Error('Plateforme indisponible')
      const fresh = await refreshManifestFor(platform)
      if (!fresh) throw new Error('Manifest introuvable')
      const folder = await folderFor(fresh).catch((failure: unknown) => {
        throw new Error(FOLDER_UNAVAILABLE_PREFIX + errorMessage(failure))
      })
      useModpackStore.getState().beginSync(folder)
      const general = useSettingsStore.getState().settings.general
      const options = {
        manifest: fresh,
        installPath: folder,
        platform: platform.platform,
        deltaUpdates: general.deltaUpdates,
        concurrency: userConcurrency(general),
        performanceProfile: general.performanceProfile,
      }
      const result = kind === 'sync' ? await syncModpack(options) : await repairModpack(options)
      useModpackStore.getState().completeSync(result)
      return result
    } catch (failure) {
      useModpackStore.getState().setError(errorMessage(failure) || (kind === 'sync' ? 'Erreur de synchronisation' : 'Erreur de réparation'))
      throw failure
    }
  }

  return {
    manifest,
    status,
    verification,
    lastSync,
    installPath,
    error,
    requiresSync: verification?.valid !== true,
    refreshManifest: (refresh = false) => refreshManifestFor(platform, refresh),
    sync: transfer('sync'),
    repair: transfer('repair'),
    async verify() {
      if (!platform) throw new Error('Plateforme indisponible')
      const fresh = await refreshManifestFor(platform)
      if (!fresh) return null
      const folder = await folderFor(fresh)
      const performanceProfile = useSettingsStore.getState().settings.general.performanceProfile
      const report = await verifyModpack({ manifest: fresh, installPath: folder, platform: platform.platform, performanceProfile })
      useModpackStore.getState().setVerification(report)
      useModpackStore.getState().setInstallPath(folder)
      return report
    },
    async openFolder() {
      if (installPath) await openDirectory(installPath)
    },
    async checkSpace() {
      if (!manifest) return undefined
      return getFreeDiskSpace(installPath ?? (await folderFor(manifest)))
    },
  }
}

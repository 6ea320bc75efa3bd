// The page's side of "play": eight announced steps from the account to "launch_minecraft", and the one retry
// after a rejected Minecraft token.
import { MicrosoftSessionExpiredError, microsoftSession } from '../api/microsoftSession'
import {
  detectPlatform,
  GameService,
  getAppPaths,
  getFreeDiskSpace,
  getInstalledModpackVersion,
  JavaRuntimeService,
  type LaunchResult,
  resolveInstallPath,
  syncModpack,
  verifyModpack,
} from '../native/commands'
import { errorMessage } from '../native/errorText'
import { joinPath } from '../native/paths'
import { useAccountStore } from '../stores/accountStore'
import { useModpackStore } from '../stores/modpackStore'
import { useProfileStore } from '../stores/profileStore'
import { type LaunchProfile, userConcurrency } from '../stores/settingsRecords'
import { useSettingsStore } from '../stores/settingsStore'
import type { AuthState, ModpackManifest } from '../types/records'
import { selectJavaRuntime } from './javaChoice'
import {
  errorTextOf,
  extractLauncherCode,
  INLINE_ERRORS,
  isSignatureRefusal,
  LAUNCH_AUTH_CODES,
  LAUNCH_ERRORS,
  manifestLoadFailure,
  mapLaunchFailure,
} from './launchErrors'
import { fetchManifestWithFallback } from './manifestLoad'
import { type LaunchMemoryConfig, resolveLaunchMemory } from './memory'
import { retryTransient } from './retry'

export const LAUNCH_STEPS: readonly string[] = [
  'Vérification du compte…',
  'Détection du runtime Java…',
  'Installation automatique de Java…',
  'Synchronisation du modpack…',
  'Vérification de l’intégrité…',
  'Préparation des arguments JVM…',
  'Autorisation launcher…',
  'Lancement de Minecraft…',
]

export interface LaunchProgress {
  step: number
  steps: string[]
  error: { title: string; message: string; action: string; retryable: boolean } | null
  result: LaunchResult | null
}

export const initialLaunchProgress = (): LaunchProgress => ({ step: 0, steps: [...LAUNCH_STEPS], error: null, result: null })

const MIN_VALIDITY_MS = 60_000

// What the sync asks the disk for before it downloads: the bytes to fetch, a tenth more, and 256 MiB of reserve
// for the install.
export const syncDiskNeed = (bytes: number) => bytes + Math.floor(bytes / 10) + 268_435_456

export interface LaunchRequest {
  installPath: string
  profile: LaunchProfile
  manifest: ModpackManifest
  manifestRaw: string
  auth: AuthState
  javaPath: string
  minMemoryMb?: number
  maxMemoryMb?: number
  extraJvmArgs: string[]
  jvmOptimized: boolean
  performanceProfile: string
}

// Step 0: an account that may play, its Microsoft session renewed when due and valid for a minute more.
async function checkedAccount(): Promise<AuthState> {
  const state = useAccountStore.getState().state
  const mode = state.mode as string
  if (mode === 'none') throw LAUNCH_ERRORS.NOT_LOGGED_IN()
  if (mode === 'offline') throw INLINE_ERRORS.loginRequired()
  if (state.mode === 'microsoft') {
    let renewed: AuthState
    try {
      renewed = await microsoftSession.ensureMicrosoftSession()
    } catch (error) {
      if (error instanceof MicrosoftSessionExpiredError) throw LAUNCH_ERRORS.SESSION_EXPIRED()
      throw INLINE_ERRORS.renewalUnavailable(errorMessage(error))
    }
    const expiry = Date.parse((renewed as { expiresAt?: string }).expiresAt ?? '')
    if (Number.isNaN(expiry) || expiry - MIN_VALIDITY_MS < Date.now()) throw LAUNCH_ERRORS.SESSION_EXPIRED()
    return renewed
  }
  if (state.mode === 'custom') {
    const expiry = Date.parse(state.expiresAt ?? '')
    if (!Number.isNaN(expiry) && expiry < Date.now()) throw INLINE_ERRORS.customSessionExpired()
  }
  return state
}

export async function launchWithAuthRetry(request: LaunchRequest): Promise<LaunchResult> {
  try {
    return await GameService.launchMinecraft({ ...request })
  } catch (error) {
    if (extractLauncherCode(errorTextOf(error)) !== LAUNCH_AUTH_CODES.AUTH_REJECTED || request.auth.mode !== 'microsoft') {
      throw error
    }
  }
  let renewed: AuthState
  try {
    renewed = await microsoftSession.forceMicrosoftSessionRefresh()
  } catch (error) {
    if (error instanceof MicrosoftSessionExpiredError) throw LAUNCH_ERRORS.SESSION_EXPIRED()
    throw LAUNCH_ERRORS.LAUNCHER_AUTH_UNAVAILABLE()
  }
  try {
    return await GameService.launchMinecraft({ ...request, auth: renewed })
  } catch (error) {
    if (extractLauncherCode(errorTextOf(error)) === LAUNCH_AUTH_CODES.AUTH_REJECTED) {
      await useAccountStore.getState().requireMicrosoftReauthentication().catch(() => {})
      throw LAUNCH_ERRORS.LAUNCHER_AUTH_REJECTED()
    }
    throw error
  }
}

const sizeOf = (manifest: ModpackManifest) =>
  (manifest.files ?? []).reduce((sum, f) => sum + (typeof f.size === 'number' && Number.isFinite(f.size) ? f.size : 0), 0)

export async function run_launch_pipeline(onProgress: (progress: LaunchProgress) => void): Promise<LaunchResult> {
  const announce = (step: number, result: LaunchResult | null = null) =>
    onProgress({ step, steps: [...LAUNCH_STEPS], error: null, result })

  announce(0)
  const auth = await checkedAccount()

  announce(1)
  const settings = useSettingsStore.getState().settings
  const detection = await JavaRuntimeService.detectRuntimes(settings.java.path)
  let javaPath = selectJavaRuntime(detection.runtimes, settings.java.path)?.path ?? ''

  if (!javaPath) {
    announce(2)
    try {
      const paths = await getAppPaths()
      const installed = await JavaRuntimeService.installJavaRuntime(joinPath(paths.javaDir, '21'))
      javaPath = installed?.javaExecutable ?? ''
    } catch (error) {
      throw INLINE_ERRORS.javaInstallFailed(errorMessage(error))
    }
    if (!javaPath) throw LAUNCH_ERRORS.JAVA_NOT_FOUND()
  }
  if (javaPath !== settings.java.path) await useSettingsStore.getState().setJavaPath(javaPath)

  const platform = await detectPlatform()
  if (!platform.supported) {
    throw LAUNCH_ERRORS.UNSUPPORTED_PLATFORM(platform.name || platform.platform)
  }

  const load = await retryTransient(() => fetchManifestWithFallback(platform.platform)).catch((error: unknown) => {
    throw manifestLoadFailure(error)
  })
  const manifest = load.manifest
  const modpack = useModpackStore.getState()
  modpack.setManifest(manifest)

  const general = settings.general
  const paths = await getAppPaths()
  let installPath = useModpackStore.getState().installPath
  if (!installPath) {
    installPath = await resolveInstallPath(manifest, general.installRoot, paths)
    useModpackStore.getState().setInstallPath(installPath)
  }

  const installed = await getInstalledModpackVersion(manifest, general.installRoot, paths, general.performanceProfile)
  const requiresSync = installed?.requiresSync === true

  const pack = manifest.pack as { sourceAvailable?: unknown } | undefined
  if (pack?.sourceAvailable === false) throw INLINE_ERRORS.modpackUnavailable()

  if (!installed || installed.version === null) {
    // Every platform's files count: the first install's estimate errs on the safe side.
    const needed = syncDiskNeed(sizeOf(manifest))
    const free = await getFreeDiskSpace(installPath)
    if (free !== undefined && free < needed) throw INLINE_ERRORS.diskSpace(needed, free)
  }

  announce(3)
  if ((general.autoSyncBeforeLaunch && load.source !== 'cache') || requiresSync) {
    const target = installPath
    useModpackStore.getState().beginSync(target)
    try {
      const result = await retryTransient(() =>
        syncModpack({
          manifest,
          installPath: target,
          platform: platform.platform,
          deltaUpdates: requiresSync ? true : general.deltaUpdates,
          concurrency: userConcurrency(general),
          performanceProfile: general.performanceProfile,
        }),
      )
      useModpackStore.getState().completeSync(result)
    } catch (error) {
      const text = errorMessage(error) || 'Erreur de synchronisation'
      useModpackStore.getState().setError(text)
      if (isSignatureRefusal(text)) throw LAUNCH_ERRORS.MANIFEST_INVALID()
      throw LAUNCH_ERRORS.SYNC_FAILED(text, target)
    }
  }

  announce(4)
  let report
  try {
    report = await verifyModpack({
      manifest,
      installPath,
      platform: platform.platform,
      performanceProfile: general.performanceProfile,
    })
  } catch (error) {
    const text = errorMessage(error) || 'Vérification impossible'
    if (isSignatureRefusal(text)) throw LAUNCH_ERRORS.MANIFEST_INVALID()
    throw LAUNCH_ERRORS.SYNC_FAILED(text)
  }
  useModpackStore.getState().setVerification(report)
  if (report.valid === false) throw LAUNCH_ERRORS.INSTALL_INCOMPLETE(report.missing?.length ?? 0, report.corrupted?.length ?? 0)

  announce(5)
  const profiles = useProfileStore.getState()
  const profile = profiles.profiles.find((p) => p.id === profiles.selectedProfileId) ?? profiles.profiles[0]
  if (!profile) throw LAUNCH_ERRORS.NO_PROFILE()
  const memory = resolveLaunchMemory(settings.java, profile, manifest.launch as LaunchMemoryConfig | undefined, null)
  const request: LaunchRequest = {
    installPath,
    profile: {
      ...profile,
      gameDir: profile.gameDir ? profile.gameDir : installPath,
      jvmArgs: Array.isArray(profile.jvmArgs) ? profile.jvmArgs : [],
      minecraftArgs: Array.isArray(profile.minecraftArgs) ? profile.minecraftArgs : [],
    },
    manifest,
    manifestRaw: load.manifestRaw,
    auth,
    javaPath,
    minMemoryMb: memory.minMb,
    maxMemoryMb: memory.maxMb,
    extraJvmArgs: Array.isArray(settings.java.jvmArgs) ? settings.java.jvmArgs : [],
    jvmOptimized: settings.java.jvmOptimized !== false,
    performanceProfile: general.performanceProfile,
  }

  announce(6)
  let result: LaunchResult
  try {
    result = await launchWithAuthRetry(request)
  } catch (error) {
    throw mapLaunchFailure(error)
  }
  await useProfileStore.getState().touchProfile(profile.id).catch(() => {})
  announce(7, result)
  return result
}


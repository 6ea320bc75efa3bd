// One thin wrapper per native command: the argument shapes and the fallbacks every screen relies on.
import type { ModpackManifest, PerformanceProfile, SyncResult, VerificationReport } from '../types/records'
import { hasNativeRuntime, invokeCommand } from './bridge'
import { errorMessage } from './errorText'
import { manifestRawOf } from './manifestRegistry'
import { joinPath } from './paths'
import { guessPlatform, type PlatformInfo, withSupport } from './platform'

export interface AppPaths {
  appDataDir: string
  cacheDir: string
  modpacksDir: string
  profilesDir: string
  logsDir: string
  javaDir: string
}

export const RELATIVE_APP_PATHS: AppPaths = {
  appDataDir: '.ombrel-vale',
  cacheDir: '.ombrel-vale/cache',
  modpacksDir: '.ombrel-vale/modpacks',
  profilesDir: '.ombrel-vale/profiles',
  logsDir: '.ombrel-vale/logs',
  javaDir: '.ombrel-vale/java',
}

// Members whose value is absent are left out of the JSON.
function present<T extends Record<string, unknown>>(record: T): T {
  const out: Record<string, unknown> = {}
  for (const [key, value] of Object.entries(record)) if (value !== undefined) out[key] = value
  return out as T
}

const browserUserAgent = () => (typeof navigator === 'undefined' ? '' : navigator.userAgent)

// The shell's answer is the same for the whole run: asked once; a failure is not kept, so the next call asks again.
let nativePlatform: Promise<PlatformInfo> | null = null
let answeredPlatform: PlatformInfo | null = null

// The shell's answer once it has come, without waiting.
export function knownPlatform(): PlatformInfo | null {
  return hasNativeRuntime() ? answeredPlatform : null
}

export async function detectPlatform(): Promise<PlatformInfo> {
  if (!hasNativeRuntime()) return guessPlatform(browserUserAgent())
  if (!nativePlatform) {
    const asked = invokeCommand<PlatformInfo>('detect_platform').then((answer) => {
      answeredPlatform = withSupport(answer)
      return answeredPlatform
    })
    nativePlatform = asked
    asked.catch(() => {
      if (nativePlatform === asked) nativePlatform = null
    })
  }
  try {
    return await nativePlatform
  } catch {
    return guessPlatform(browserUserAgent())
  }
}

// The folders are fixed for the run: the last answer, for a screen that shows them without asking again.
let answeredAppPaths: AppPaths | null = null

export function knownAppPaths(): AppPaths | null {
  return hasNativeRuntime() && answeredAppPaths ? { ...answeredAppPaths } : null
}

export async function getAppPaths(): Promise<AppPaths> {
  if (!hasNativeRuntime()) return { ...RELATIVE_APP_PATHS }
  const paths = await invokeCommand<AppPaths>('app_paths')
  answeredAppPaths = { ...paths }
  return paths
}

export interface CachedManifest {
  manifest: ModpackManifest
  manifestRaw: string
  cachedAt: string
}

// The last verified manifest the core kept for this platform.
export function loadCachedSignedManifest(platform: string): Promise<CachedManifest> {
  return invokeCommand<CachedManifest>('load_cached_signed_manifest', { platform })
}

export interface SyncOptions {
  manifest: ModpackManifest
  installPath: string
  platform: string
  deltaUpdates: boolean
  concurrency?: number
  performanceProfile?: PerformanceProfile
}

function syncRequest(o: SyncOptions) {
  return present({
    manifest: o.manifest,
    manifestRaw: manifestRawOf(o.manifest),
    installPath: o.installPath,
    platform: o.platform,
    deltaUpdates: o.deltaUpdates,
    concurrency: o.concurrency,
    performanceProfile: o.performanceProfile ?? 'standard',
  })
}

export function syncModpack(options: SyncOptions): Promise<SyncResult> {
  return invokeCommand<SyncResult>('sync_modpack', { request: syncRequest(options) })
}

export function repairModpack(options: SyncOptions): Promise<SyncResult> {
  return invokeCommand<SyncResult>('repair_modpack', { request: syncRequest(options) })
}

export interface VerifyOptions {
  manifest: ModpackManifest
  installPath: string
  platform: string
  performanceProfile?: PerformanceProfile
  // false: the check only reads, the profile's mod set is left as it is on disk
  applyModSet?: boolean
}

export function verifyModpack(o: VerifyOptions): Promise<VerificationReport> {
  const request = {
    manifest: o.manifest,
    manifestRaw: manifestRawOf(o.manifest),
    installPath: o.installPath,
    platform: o.platform,
    performanceProfile: o.performanceProfile ?? 'standard',
    ...(o.applyModSet === false ? { applyModSet: false } : {}),
  }
  return invokeCommand<VerificationReport>('verify_modpack', { request })
}

export async function openFolder(path: string): Promise<void> {
  await invokeCommand('open_directory', { request: { path } })
}

export async function getFreeDiskSpace(path: string): Promise<number | undefined> {
  try {
    const free = await invokeCommand<unknown>('check_disk_space', { request: { path } })
    return typeof free === 'number' ? free : undefined
  } catch {
    return undefined
  }
}

// The preferred folder: the install root of the settings, else the app's modpacks folder, then "current".
export function preferredInstallPath(installRoot: string, paths: AppPaths): string {
  return joinPath(installRoot || paths.modpacksDir, 'current')
}

// The game language Minecraft recorded; asked only inside the shell, a failure counts as no language.
export async function detectGameLanguage(gameDir: string | null): Promise<string | null> {
  if (!hasNativeRuntime()) return null
  try {
    const code = await invokeCommand<unknown>('detect_game_language', { gameDir })
    return typeof code === 'string' ? code : null
  } catch {
    return null
  }
}

export async function resolveInstallPath(manifest: ModpackManifest, installRoot: string, paths: AppPaths) {
  const preferredPath = preferredInstallPath(installRoot, paths)
  if (!hasNativeRuntime()) return preferredPath
  const request = { preferredPath, manifestId: manifest.id, version: manifest.version }
  return invokeCommand<string>('resolve_modpack_install_path', { request })
}

export interface InstalledVersion {
  version: string | null
  requiresSync: boolean
}

export async function getInstalledModpackVersion(
  manifest: ModpackManifest,
  installRoot: string,
  paths: AppPaths,
  performanceProfile: PerformanceProfile = 'standard',
): Promise<InstalledVersion | undefined> {
  if (!hasNativeRuntime()) return undefined
  const request = {
    preferredPath: preferredInstallPath(installRoot, paths),
    manifestId: manifest.id,
    version: manifest.version,
    performanceProfile,
  }
  const answer = await invokeCommand<InstalledVersion>('installed_modpack_version', { request })
  return { version: answer.version ?? null, requiresSync: answer.requiresSync === true }
}

export interface JavaRuntime {
  path: string
  version: string
  major: number
  architecture?: string
  exists: boolean
  compatibleArchitecture: boolean
  source: string
  recommended: boolean
}

export interface JavaDetection {
  runtimes: JavaRuntime[]
  configuredPath?: string | null
  autoInstallSupported?: boolean
  message?: string
  [member: string]: unknown
}

export const JAVA_DETECTION_UNAVAILABLE = 'Détection Java indisponible hors application desktop.'

export const JavaRuntimeService = {
  async detectRuntimes(configuredPath: string): Promise<JavaDetection> {
    const request = { configuredPath: configuredPath === '' ? null : configuredPath }
    const failed = (message: string): JavaDetection => ({
      runtimes: [],
      configuredPath: request.configuredPath,
      autoInstallSupported: false,
      message: message || JAVA_DETECTION_UNAVAILABLE,
    })
    if (!hasNativeRuntime()) return failed('')
    try {
      return await invokeCommand<JavaDetection>('detect_java_runtimes', { request })
    } catch (error) {
      return failed(errorMessage(error))
    }
  },

  installJavaRuntime(targetDir: string): Promise<{ javaExecutable: string }> {
    return invokeCommand('install_java_runtime', { request: { targetDir } })
  },
}

export interface LaunchResult {
  pid: number
  logPath: string
  gameLanguageApplied: boolean
}

export const DIRECTORY_PROMPT = 'Entrez un chemin de dossier'

export const GameService = {
  launchMinecraft(request: Record<string, unknown>): Promise<LaunchResult> {
    return invokeCommand<LaunchResult>('launch_minecraft', { request: present(request) })
  },

  isMinecraftRunning(): Promise<boolean> {
    return invokeCommand<boolean>('is_minecraft_running')
  },

  // Without a native picker the web view's own prompt asks for the path.
  async pickDirectory(): Promise<string | null> {
    try {
      return await invokeCommand<string | null>('pick_directory')
    } catch {
      const answer = window.prompt(DIRECTORY_PROMPT, '')
      return answer ? answer : null
    }
  },
}

export type PresenceChange = 'launching' | 'clear' | { enabled: boolean }

export async function setPresence(change: PresenceChange): Promise<void> {
  if (!hasNativeRuntime()) return
  try {
    if (change === 'launching') await invokeCommand('set_discord_presence_launching')
    else if (change === 'clear') await invokeCommand('clear_discord_presence')
    else await invokeCommand('set_discord_presence_enabled', { enabled: change.enabled })
  } catch {
    // Presence is decoration: its failures are ignored.
  }
}

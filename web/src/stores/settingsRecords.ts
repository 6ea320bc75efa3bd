// The settings and profile records with their defaults, and the memory and concurrency rules built on them.
import type { PerformanceProfile } from '../types/records'

export type UiLanguage = 'fr' | 'en'

export interface GeneralSettings {
  language: UiLanguage
  gameLanguage: string
  gameLanguagePending: boolean
  theme: string
  installRoot: string
  autoSyncBeforeLaunch: boolean
  deltaUpdates: boolean
  maxConcurrentDownloads: number
  downloadsUserSet: boolean
  telemetryConsent: boolean
  discordRichPresence: boolean
  performanceProfile: PerformanceProfile
  minimizeOnLaunch: boolean
}

export interface JavaSettings {
  path: string
  preferredVersion: number
  minMemoryMb: number
  maxMemoryMb: number
  jvmArgs: string[]
  gcDefaultsMigrated: boolean
  jvmOptimized: boolean
  memoryUserSet: boolean
  memoryMode?: 'auto' | 'manual'
}

export interface LauncherSettings {
  general: GeneralSettings
  java: JavaSettings
  lastProfileId: string | null
  setupCompleted: boolean
  privacyAccepted: boolean
  legalAcceptedVersion: string | null
  ageConfirmed: boolean
}

export interface LaunchProfile {
  id: string
  name: string
  gameDir: string
  javaPath?: string
  minMemoryMb?: number
  maxMemoryMb?: number
  jvmArgs: string[]
  minecraftArgs: string[]
  createdAt: string
  lastUsedAt?: string
}

export interface ProfilesDocument {
  profiles: LaunchProfile[]
  selectedProfileId: string
  legacyDefaultGcMigrated: boolean
}

export const DEFAULT_MIN_MEMORY_MB = 4096
export const DEFAULT_MAX_MEMORY_MB = 6144
export const DEFAULT_JVM_ARGS: readonly string[] = ['-Dfile.encoding=UTF-8']
// The argument list that older versions wrote as their default.
export const LEGACY_JVM_ARGS: readonly string[] = ['-XX:+UseG1GC', '-XX:+ParallelRefProcEnabled', '-Dfile.encoding=UTF-8']

export const defaultGeneralSettings = (): GeneralSettings => ({
  language: 'fr',
  gameLanguage: 'auto',
  gameLanguagePending: false,
  theme: 'dark',
  installRoot: '',
  autoSyncBeforeLaunch: true,
  deltaUpdates: true,
  maxConcurrentDownloads: 4,
  downloadsUserSet: false,
  telemetryConsent: false,
  discordRichPresence: true,
  performanceProfile: 'standard',
  minimizeOnLaunch: true,
})

export const defaultJavaSettings = (): JavaSettings => ({
  path: '',
  preferredVersion: 21,
  minMemoryMb: DEFAULT_MIN_MEMORY_MB,
  maxMemoryMb: DEFAULT_MAX_MEMORY_MB,
  jvmArgs: [...DEFAULT_JVM_ARGS],
  gcDefaultsMigrated: true,
  jvmOptimized: true,
  memoryUserSet: false,
})

export const defaultLauncherSettings = (): LauncherSettings => ({
  general: defaultGeneralSettings(),
  java: defaultJavaSettings(),
  lastProfileId: null,
  setupCompleted: false,
  privacyAccepted: false,
  legalAcceptedVersion: null,
  ageConfirmed: false,
})

const PAGE_LOADED_AT = new Date().toISOString()

export const defaultProfile = (): LaunchProfile => ({
  id: 'default',
  name: 'Profil principal',
  gameDir: '',
  jvmArgs: [],
  minecraftArgs: [],
  createdAt: PAGE_LOADED_AT,
})

export function isMemoryUserSet(java: JavaSettings): boolean {
  if (java.memoryMode === 'auto') return false
  if (java.memoryMode === 'manual') return true
  return (
    java.memoryUserSet === true ||
    java.minMemoryMb !== DEFAULT_MIN_MEMORY_MB ||
    java.maxMemoryMb !== DEFAULT_MAX_MEMORY_MB
  )
}

// The player's download concurrency, or undefined when the native side chooses.
export function userConcurrency(general: GeneralSettings): number | undefined {
  const n = general.maxConcurrentDownloads
  if (general.downloadsUserSet !== true || typeof n !== 'number' || !Number.isFinite(n)) return undefined
  return Math.max(1, Math.round(n))
}

export const sameList = (a: readonly unknown[], b: readonly unknown[]) =>
  a.length === b.length && a.every((v, i) => v === b[i])

export const isStringList = (v: unknown): v is string[] => Array.isArray(v) && v.every((s) => typeof s === 'string')

export const isRecord = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v)

// Drops the members whose value is undefined or null, so a removed optional field is never written as null.
export function withoutUnset<T extends object>(record: T): T {
  const out = { ...record }
  for (const key of Object.keys(out) as (keyof T)[]) {
    if (out[key] === undefined || out[key] === null) delete out[key]
  }
  return out
}

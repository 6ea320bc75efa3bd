// The launcher settings ("settings"): defaults, load with its migrations, and chained writes of the whole record.
import { create } from 'zustand'

import { readStored, writeStored } from '../native/storage'
import type { PerformanceProfile } from '../types/records'
import { useModpackStore } from './modpackStore'
import {
  defaultGeneralSettings,
  defaultJavaSettings,
  defaultLauncherSettings,
  DEFAULT_JVM_ARGS,
  type GeneralSettings,
  isRecord,
  isStringList,
  type JavaSettings,
  type LauncherSettings,
  LEGACY_JVM_ARGS,
  sameList,
} from './settingsRecords'

export const SETTINGS_KEY = 'settings'

export interface SettingsState {
  initialized: boolean
  settings: LauncherSettings
  hydrate(): Promise<void>
  patchGeneral(patch: Partial<GeneralSettings>): Promise<void>
  patchJava(patch: Partial<JavaSettings>): Promise<void>
  setPerformanceProfile(profile: PerformanceProfile): Promise<void>
  setJavaPath(path: string): Promise<void>
  setLastProfileId(id: string | null): Promise<void>
  markSetupCompleted(): Promise<void>
  markLegalAccepted(version: string): Promise<void>
  reset(): Promise<void>
}

// Each write starts once the previous one has finished, so the last change always lands last.
let writeChain: Promise<unknown> = Promise.resolve()

function writeSettings(settings: LauncherSettings): Promise<void> {
  const write = writeChain.then(() => writeStored(SETTINGS_KEY, settings))
  writeChain = write.catch(() => {})
  return write
}

const pinnedGameLanguage = (general: GeneralSettings): GeneralSettings => ({
  ...general,
  gameLanguage: 'auto',
  gameLanguagePending: false,
})

function migratedJvmArgs(stored: Record<string, unknown>): string[] {
  const list = stored.jvmArgs
  if (!isStringList(list)) return [...DEFAULT_JVM_ARGS]
  if (stored.gcDefaultsMigrated !== true && sameList(list, LEGACY_JVM_ARGS)) return [...DEFAULT_JVM_ARGS]
  return [...list]
}

function rebuild(stored: Record<string, unknown>): { settings: LauncherSettings; rewrite: boolean } {
  const defaults = defaultLauncherSettings()
  const storedGeneral = isRecord(stored.general) ? stored.general : {}
  const storedJava = isRecord(stored.java) ? stored.java : {}
  const general: GeneralSettings = pinnedGameLanguage({
    ...defaultGeneralSettings(),
    ...(storedGeneral as Partial<GeneralSettings>),
    performanceProfile: storedGeneral.performanceProfile === 'lowEnd' ? 'lowEnd' : 'standard',
  })
  const java: JavaSettings = {
    ...defaultJavaSettings(),
    ...(storedJava as Partial<JavaSettings>),
    jvmArgs: migratedJvmArgs(storedJava),
    gcDefaultsMigrated: true,
  }
  const pick = <K extends keyof LauncherSettings>(key: K): LauncherSettings[K] =>
    key in stored && stored[key] !== undefined ? (stored[key] as LauncherSettings[K]) : defaults[key]
  const settings: LauncherSettings = {
    general,
    java,
    lastProfileId: pick('lastProfileId'),
    setupCompleted: pick('setupCompleted'),
    privacyAccepted: pick('privacyAccepted'),
    legalAcceptedVersion: pick('legalAcceptedVersion'),
    ageConfirmed: pick('ageConfirmed'),
  }
  const rewrite =
    storedJava.gcDefaultsMigrated !== true ||
    storedGeneral.gameLanguage !== 'auto' ||
    storedGeneral.gameLanguagePending !== false
  return { settings, rewrite }
}

// The mods on disk follow the profile (the low-end one parks some outside mods/): a report made under another
// profile no longer says what the files are.
function forgetReportUnlike(profile: PerformanceProfile): void {
  if (useSettingsStore.getState().settings.general.performanceProfile !== profile) {
    useModpackStore.getState().setVerification(null)
  }
}

export const useSettingsStore = create<SettingsState>()((set, get) => {
  const change = (next: LauncherSettings) => {
    set({ settings: next })
    return writeSettings(next)
  }
  const current = () => get().settings

  return {
    initialized: false,
    settings: defaultLauncherSettings(),

    async hydrate() {
      const stored = await readStored<unknown>(SETTINGS_KEY, undefined)
      if (stored === undefined) {
        set({ initialized: true })
        return
      }
      const { settings, rewrite } = rebuild(isRecord(stored) ? stored : {})
      set({ settings, initialized: true })
      if (rewrite) await writeSettings(settings).catch(() => {})
    },

    patchGeneral(patch) {
      const s = current()
      if (patch.installRoot !== undefined && patch.installRoot !== s.general.installRoot) {
        useModpackStore.getState().forgetInstallFolder()
      }
      if (patch.performanceProfile !== undefined) forgetReportUnlike(patch.performanceProfile)
      return change({ ...s, general: pinnedGameLanguage({ ...s.general, ...patch }) })
    },

    patchJava(patch) {
      const s = current()
      const java: JavaSettings = { ...s.java, ...patch }
      if (patch.memoryMode === 'auto') java.memoryUserSet = false
      if (patch.memoryMode === 'manual' || patch.memoryUserSet === true) {
        java.memoryMode = 'manual'
        java.memoryUserSet = true
      }
      if (!isStringList(java.jvmArgs)) java.jvmArgs = [...s.java.jvmArgs]
      return change({ ...s, java })
    },

    async setPerformanceProfile(profile) {
      const s = current()
      const previous = s.general.performanceProfile
      forgetReportUnlike(profile)
      try {
        await change({ ...s, general: { ...s.general, performanceProfile: profile } })
      } catch (error) {
        const now = current()
        if (now.general.performanceProfile === profile) {
          forgetReportUnlike(previous)
          await change({ ...now, general: { ...now.general, performanceProfile: previous } }).catch(() => {})
        }
        throw error
      }
    },

    setJavaPath: (path) => change({ ...current(), java: { ...current().java, path } }),
    setLastProfileId: (lastProfileId) => change({ ...current(), lastProfileId }),
    markSetupCompleted: () => change({ ...current(), setupCompleted: true }),
    markLegalAccepted: (version) =>
      change({ ...current(), privacyAccepted: true, ageConfirmed: true, legalAcceptedVersion: version }),

    reset() {
      useModpackStore.getState().forgetInstallFolder()
      return change({ ...defaultLauncherSettings(), general: defaultGeneralSettings() })
    },
  }
})

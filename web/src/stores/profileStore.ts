// The play profiles ("profiles"): load with its migrations and the profile actions, each writing the document.
import { create } from 'zustand'

import { readStored, writeStored } from '../native/storage'
import {
  defaultProfile,
  DEFAULT_MAX_MEMORY_MB,
  DEFAULT_MIN_MEMORY_MB,
  isRecord,
  isStringList,
  type LaunchProfile,
  type ProfilesDocument,
  withoutUnset,
} from './settingsRecords'

export const PROFILES_KEY = 'profiles'

export interface ProfileState {
  initialized: boolean
  profiles: LaunchProfile[]
  selectedProfileId: string
  hydrate(): Promise<void>
  selectProfile(id: string): Promise<void>
  saveProfile(profile: LaunchProfile): Promise<void>
  createProfile(): Promise<LaunchProfile>
  duplicateProfile(id: string): Promise<void>
  deleteProfile(id: string): Promise<void>
  touchProfile(id: string): Promise<void>
}

function writeDocument(profiles: LaunchProfile[], selectedProfileId: string): Promise<void> {
  const document: ProfilesDocument = { profiles, selectedProfileId, legacyDefaultGcMigrated: true }
  return writeStored(PROFILES_KEY, document)
}

const now = () => new Date().toISOString()
// "profile-" + the time in milliseconds; two profiles made within one millisecond still get distinct ids.
function newProfileId(profiles: LaunchProfile[]): string {
  let stamp = Date.now()
  while (profiles.some((p) => p.id === `profile-${stamp}`)) stamp++
  return `profile-${stamp}`
}

// Returns the loaded profile and whether loading changed it.
function migrate(raw: Record<string, unknown>, legacyMigrated: boolean): [LaunchProfile, boolean] {
  let changed = false
  const profile = { ...raw } as unknown as LaunchProfile
  // The argument lists are always lists: the launch refuses null for them.
  for (const key of ['jvmArgs', 'minecraftArgs'] as const) {
    if (!isStringList(profile[key])) {
      profile[key] = []
      changed = true
    }
  }
  if (profile.minMemoryMb === DEFAULT_MIN_MEMORY_MB && profile.maxMemoryMb === DEFAULT_MAX_MEMORY_MB) {
    delete profile.minMemoryMb
    delete profile.maxMemoryMb
    changed = true
  }
  if (!legacyMigrated && profile.id === 'default' && profile.jvmArgs.length === 1 && profile.jvmArgs[0] === '-XX:+UseG1GC') {
    profile.jvmArgs = []
    changed = true
  }
  return [profile, changed]
}

export const useProfileStore = create<ProfileState>()((set, get) => {
  const commit = (profiles: LaunchProfile[], selectedProfileId: string) => {
    set({ profiles, selectedProfileId })
    return writeDocument(profiles, selectedProfileId)
  }

  return {
    initialized: false,
    profiles: [defaultProfile()],
    selectedProfileId: 'default',

    async hydrate() {
      const stored = await readStored<unknown>(PROFILES_KEY, undefined)
      const list = isRecord(stored) && Array.isArray(stored.profiles) ? stored.profiles.filter(isRecord) : []
      if (!isRecord(stored) || list.length === 0) {
        set({ initialized: true, profiles: [defaultProfile()], selectedProfileId: 'default' })
        return
      }
      const legacyMigrated = stored.legacyDefaultGcMigrated === true
      let changed = false
      const profiles = list.map((raw) => {
        const [profile, touched] = migrate(raw, legacyMigrated)
        changed ||= touched
        return profile
      })
      const storedSelection = typeof stored.selectedProfileId === 'string' ? stored.selectedProfileId : ''
      const selectedProfileId = storedSelection || profiles[0].id
      set({ initialized: true, profiles, selectedProfileId })
      if (changed || !legacyMigrated) await writeDocument(profiles, selectedProfileId).catch(() => {})
    },

    selectProfile: (id) => commit(get().profiles, id),

    saveProfile(profile) {
      const clean = withoutUnset(profile)
      const profiles = get().profiles
      const at = profiles.findIndex((p) => p.id === clean.id)
      const next = at >= 0 ? profiles.map((p, i) => (i === at ? clean : p)) : [...profiles, clean]
      return commit(next, clean.id)
    },

    async createProfile() {
      const profile: LaunchProfile = {
        id: newProfileId(get().profiles),
        name: 'Nouveau profil',
        gameDir: '',
        jvmArgs: [],
        minecraftArgs: [],
        createdAt: now(),
      }
      await commit([...get().profiles, profile], profile.id)
      return profile
    },

    async duplicateProfile(id) {
      const source = get().profiles.find((p) => p.id === id)
      if (!source) return
      const copy: LaunchProfile = { ...source, id: newProfileId(get().profiles), name: `${source.name} (copie)`, createdAt: now() }
      delete copy.lastUsedAt
      await commit([...get().profiles, copy], copy.id)
    },

    deleteProfile(id) {
      const { profiles, selectedProfileId } = get()
      let next = profiles.filter((p) => p.id !== id)
      if (next.length === 0) next = [defaultProfile()]
      const selection = next.some((p) => p.id === selectedProfileId) ? selectedProfileId : next[0].id
      return commit(next, selection)
    },

    touchProfile(id) {
      const stamp = now()
      const profiles = get().profiles.map((p) => (p.id === id ? { ...p, lastUsedAt: stamp } : p))
      return commit(profiles, get().selectedProfileId)
    },
  }
})

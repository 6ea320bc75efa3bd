// The signed-in account ("auth") and the saved accounts ("ov_accounts"), stored with their tokens encrypted.
import { create } from 'zustand'

import { readStored, writeStored } from '../native/storage'
import { decryptAuthState, encryptAuthState, isAuthEncrypted, isTransientVaultError } from '../native/vault'
import type { AuthState, MicrosoftAuthState } from '../types/records'
import { accountId, emptyAuthState, normalizeAuthState, type SavedAccount } from './authState'

export const AUTH_KEY = 'auth'
export const ACCOUNTS_KEY = 'ov_accounts'

export const REAUTH_REQUIRED_TEXT = 'Reconnexion Microsoft requise pour ce compte.'
export const VAULT_BUSY_TEXT =
  'Le coffre local est momentanément indisponible. Réessayez dans quelques instants ; votre compte est conservé.'
export const VAULT_LOST_TEXT = 'Ce compte ne peut plus être déchiffré. Reconnectez-vous avec Microsoft.'

export interface AccountState {
  initialized: boolean
  vaultDegraded: boolean
  state: AuthState
  accounts: SavedAccount[]
  hydrate(): Promise<void>
  setMicrosoft(state: AuthState): Promise<void>
  switchAccount(id: string): Promise<void>
  removeAccount(id: string): Promise<void>
  requireMicrosoftReauthentication(): Promise<void>
  clear(): Promise<void>
}

// Ends a Microsoft session at the launcher API; the API client plugs in its logout.
type EndSession = (sessionToken: string) => Promise<unknown>
let endSession: EndSession = async () => {}

export function setEndSession(fn: EndSession): void {
  endSession = fn
}

const now = () => new Date().toISOString()
const isOfflineMode = (raw: unknown) => {
  const mode = (raw as { mode?: unknown } | null)?.mode
  return mode !== 'microsoft' && mode !== 'custom'
}

let persistChain: Promise<unknown> = Promise.resolve()

// Encrypts every state and writes the list, then the current state; answers false on any failure.
function persistAccounts(state: AuthState, accounts: SavedAccount[]): Promise<boolean> {
  const run = persistChain.then(async () => {
    try {
      const entries: SavedAccount[] = []
      for (const entry of accounts) entries.push({ ...entry, state: await encryptAuthState(entry.state) })
      const current = await encryptAuthState(state)
      await writeStored(ACCOUNTS_KEY, entries)
      await writeStored(AUTH_KEY, current)
      return true
    } catch {
      return false
    }
  })
  persistChain = run
  return run
}

function upsert(accounts: SavedAccount[], entry: SavedAccount): SavedAccount[] {
  const at = accounts.findIndex((a) => a.id === entry.id)
  return at >= 0 ? accounts.map((a, i) => (i === at ? entry : a)) : [...accounts, entry]
}

function lockedEntry(existing: SavedAccount | undefined, state: AuthState, error: unknown): SavedAccount {
  return {
    ...(existing ?? { id: accountId(state), label: state.username, lastUsedAt: now() }),
    state,
    vaultLocked: true,
    requiresReauth: !isTransientVaultError(error),
  }
}

async function loadEntry(raw: unknown): Promise<SavedAccount | null> {
  if (!raw || typeof raw !== 'object') return null
  const entry = raw as SavedAccount
  if (isOfflineMode(entry.state)) return null
  const state = normalizeAuthState(entry.state)
  try {
    return { ...entry, state: await decryptAuthState(state), vaultLocked: false }
  } catch (error) {
    return lockedEntry(entry, state, error)
  }
}

function endSessionOf(state: AuthState | undefined): Promise<void> {
  if (state?.mode !== 'microsoft' || state.encrypted || !state.sessionToken) return Promise.resolve()
  return endSession(state.sessionToken).then(
    () => {},
    () => {},
  )
}

export const useAccountStore = create<AccountState>()((set, get) => {
  // Persists and then marks the vault degraded, but only while the state is still the one the action set.
  const persist = async (state: AuthState, accounts: SavedAccount[]) => {
    const ok = await persistAccounts(state, accounts)
    if (get().state !== state) return
    set({ vaultDegraded: !ok || get().accounts.some((a) => a.vaultLocked === true) })
  }
  const commit = (state: AuthState, accounts: SavedAccount[]) => {
    set({ state, accounts })
    return persist(state, accounts)
  }

  return {
    initialized: false,
    vaultDegraded: false,
    state: emptyAuthState(),
    accounts: [],

    async hydrate() {
      const storedAuth = await readStored<unknown>(AUTH_KEY, null)
      const storedAccounts = await readStored<unknown>(ACCOUNTS_KEY, [])
      let accounts: SavedAccount[] = []
      for (const raw of Array.isArray(storedAccounts) ? storedAccounts : []) {
        const entry = await loadEntry(raw)
        if (entry) accounts.push(entry)
      }
      let state = normalizeAuthState(storedAuth)
      if (isAuthEncrypted(state)) {
        try {
          state = await decryptAuthState(state)
        } catch (error) {
          const id = accountId(state)
          accounts = upsert(accounts, lockedEntry(accounts.find((a) => a.id === id), state, error))
          state = emptyAuthState()
        }
      }
      set({ state, accounts, initialized: true, vaultDegraded: accounts.some((a) => a.vaultLocked === true) })
      if (state.mode !== 'none' && !accounts.some((a) => a.id === accountId(state))) {
        const next = [...accounts, { id: accountId(state), label: state.username, state, lastUsedAt: now() }]
        await commit(state, next)
      }
    },

    setMicrosoft(raw) {
      const state = normalizeAuthState(raw)
      const entry: SavedAccount = { id: accountId(state), label: state.username, state, lastUsedAt: now() }
      return commit(state, upsert(get().accounts, entry))
    },

    async switchAccount(id) {
      const entry = get().accounts.find((a) => a.id === id)
      if (!entry || entry.state.mode === 'none') return
      if (entry.requiresReauth) throw new Error(REAUTH_REQUIRED_TEXT)
      let state: AuthState
      try {
        state = await decryptAuthState(entry.state)
      } catch (error) {
        set({ vaultDegraded: true })
        throw new Error(isTransientVaultError(error) ? VAULT_BUSY_TEXT : VAULT_LOST_TEXT)
      }
      const still = get().accounts.find((a) => a.id === id)
      if (!still) return
      const updated: SavedAccount = { ...still, state, vaultLocked: false, lastUsedAt: now() }
      await commit(state, upsert(get().accounts, updated))
    },

    async removeAccount(id) {
      const { accounts, state } = get()
      const removed = accounts.find((a) => a.id === id)
      const rest = accounts.filter((a) => a.id !== id)
      let current = state
      if (state.mode !== 'none' && accountId(state) === id) {
        const next = rest.find((a) => !a.requiresReauth && !isAuthEncrypted(a.state))
        current = next ? next.state : emptyAuthState()
      }
      await commit(current, rest)
      await endSessionOf(removed?.state)
    },

    async requireMicrosoftReauthentication() {
      const { state, accounts } = get()
      if (state.mode !== 'microsoft') return
      const kept: MicrosoftAuthState = { ...state, accessToken: '', encrypted: false }
      delete kept.sessionToken
      delete kept.expiresAt
      const id = accountId(state)
      const existing = accounts.find((a) => a.id === id)
      const entry: SavedAccount = {
        ...(existing ?? { id, label: state.username, lastUsedAt: now() }),
        state: kept,
        requiresReauth: true,
      }
      await commit(emptyAuthState(), upsert(accounts, entry))
    },

    async clear() {
      const { state, accounts } = get()
      const id = state.mode === 'none' ? null : accountId(state)
      await commit(emptyAuthState(), id === null ? accounts : accounts.filter((a) => a.id !== id))
      await endSessionOf(state)
    },
  }
})

// The account records the page keeps: the current sign-in state and the saved accounts.
import type { AuthState, CustomAuthState, EmptyAuthState, MicrosoftAuthState } from '../types/records'

export interface SavedAccount {
  id: string
  label: string
  state: AuthState
  lastUsedAt: string
  vaultLocked?: boolean
  requiresReauth?: boolean
}

export const emptyAuthState = (): EmptyAuthState => ({ mode: 'none', username: '', offlineUsername: '', uuid: '' })

type Loose = Record<string, unknown>
const text = (v: unknown): string => (typeof v === 'string' ? v : '')
const optText = (v: unknown): string | undefined => (typeof v === 'string' ? v : undefined)

// Keeps exactly the fields of each mode, in their order; optional fields left unset are omitted.
function pruned<T extends object>(record: T): T {
  for (const key of Object.keys(record) as (keyof T)[]) if (record[key] === undefined) delete record[key]
  return record
}

export function normalizeAuthState(raw: unknown): AuthState {
  const s = (raw && typeof raw === 'object' ? raw : {}) as Loose
  if (s.mode === 'microsoft') {
    return pruned<MicrosoftAuthState>({
      mode: 'microsoft',
      username: text(s.username),
      offlineUsername: '',
      uuid: text(s.uuid),
      accessToken: text(s.accessToken),
      sessionToken: optText(s.sessionToken),
      expiresAt: optText(s.expiresAt),
      xuid: optText(s.xuid),
      userType: 'msa',
      clientId: optText(s.clientId),
      email: optText(s.email),
      encrypted: s.encrypted === true,
    })
  }
  if (s.mode === 'custom') {
    return pruned<CustomAuthState>({
      mode: 'custom',
      username: text(s.username),
      uuid: '',
      offlineUsername: '',
      customToken: text(s.customToken),
      expiresAt: optText(s.expiresAt),
      email: optText(s.email),
      role: optText(s.role),
      encrypted: s.encrypted === true,
    })
  }
  return emptyAuthState()
}

// "ms-" + uuid, "cust-" + username; an offline state ("off-" + name) never enters the list.
export function accountId(state: AuthState | { mode: 'offline'; offlineUsername: string }): string {
  switch (state.mode) {
    case 'microsoft':
      return `ms-${state.uuid}`
    case 'custom':
      return `cust-${state.username}`
    case 'offline':
      return `off-${state.offlineUsername}`
    default:
      return ''
  }
}

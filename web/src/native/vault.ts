// The token vault: tokens are encrypted by the native side before anything stores them.
import type { AuthState } from '../types/records'
import { invokeCommand } from './bridge'
import { errorMessage } from './errorText'

export const ENCRYPT_FAILED_TEXT =
  'Stockage sécurisé indisponible. Reconnexion nécessaire après correction du coffre local.'

const TRANSIENT_VAULT_PATTERNS = [
  /coffre local indisponible/i,
  /coffre illisible/i,
  /acc[èe]s refus[ée]/i,
  /os error (5|32|33)/i,
  /stockage s[ée]curis[ée]/i,
  /action native/i,
]

const DECRYPT_PAUSES_MS = [300, 600]

export function isTransientVaultError(error: unknown): boolean {
  const text = errorMessage(error)
  return TRANSIENT_VAULT_PATTERNS.some((pattern) => pattern.test(text))
}

export async function encryptToken(token: string): Promise<string> {
  try {
    return await invokeCommand<string>('encrypt_token', { token })
  } catch {
    throw new Error(ENCRYPT_FAILED_TEXT)
  }
}

const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms))

// One call, no retry.
export function decryptTokenOnce(encrypted: string): Promise<string> {
  return invokeCommand<string>('decrypt_token', { encrypted })
}

export async function decryptToken(encrypted: string): Promise<string> {
  for (let attempt = 0; ; attempt++) {
    try {
      return await decryptTokenOnce(encrypted)
    } catch (error) {
      if (attempt >= DECRYPT_PAUSES_MS.length || !isTransientVaultError(error)) throw error
      await pause(DECRYPT_PAUSES_MS[attempt])
    }
  }
}

export function isAuthEncrypted(state: AuthState): boolean {
  return (state.mode === 'microsoft' || state.mode === 'custom') && state.encrypted === true
}

async function mapTokens(state: AuthState, fn: (token: string) => Promise<string>, encrypted: boolean) {
  if (state.mode === 'microsoft') {
    const next = { ...state, encrypted }
    if (state.accessToken) next.accessToken = await fn(state.accessToken)
    if (state.sessionToken) next.sessionToken = await fn(state.sessionToken)
    return next
  }
  if (state.mode === 'custom') {
    return { ...state, customToken: state.customToken ? await fn(state.customToken) : state.customToken, encrypted }
  }
  return state
}

export async function encryptAuthState(state: AuthState): Promise<AuthState> {
  if (isAuthEncrypted(state)) return state
  if (state.mode === 'microsoft' && !state.accessToken && !state.sessionToken) return state
  if (state.mode === 'custom' && !state.customToken) return state
  return mapTokens(state, encryptToken, true)
}

export async function decryptAuthState(state: AuthState): Promise<AuthState> {
  if (!isAuthEncrypted(state)) return state
  return mapTokens(state, decryptToken, false)
}

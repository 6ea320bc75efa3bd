// Keeps the player's Microsoft session alive: renewal through the launcher API's session token before the
// Minecraft token runs out, one renewal per token at a time, and the sign-in flow's last step.
import axios from 'axios'

import { openExternalUrlChecked } from '../native/bridge'
import { setEndSession, useAccountStore } from '../stores/accountStore'
import type { AuthState, MicrosoftAuthState } from '../types/records'
import { apiUrl, sendRaw, toApiError, unwrap } from './client'
import { type AuthPollAnswer, getAuthSession, logoutSession, type MicrosoftSession } from './endpoints'

// Removing an account or clearing the session ends it at the launcher API.
setEndSession(logoutSession)

export const RENEWAL_MARGIN_MS = 21_600_000
export const MIN_VALIDITY_MS = 60_000

export class MicrosoftSessionExpiredError extends Error {
  constructor() {
    super('Votre autorisation Microsoft a expiré. Reconnectez-vous une fois.')
    this.name = 'MicrosoftSessionExpiredError'
  }
}

export const NO_SESSION_TEXT = 'Aucune session Microsoft active.'
export const RATE_LIMITED_TEXT = 'Le renouvellement automatique est momentanément limité. Réessayez dans quelques secondes.'
export const INCOMPLETE_RENEWAL_TEXT = 'Réponse de renouvellement Microsoft incomplète. Réessayez dans quelques instants.'
export const ACCOUNT_CHANGED_TEXT = 'Le compte actif a changé pendant le renouvellement.'
export const RENEWAL_FAILED_TEXT = 'Renouvellement Microsoft impossible.'

export function toMicrosoftAuthState(session: MicrosoftSession, previousSessionToken?: string): MicrosoftAuthState {
  const state: MicrosoftAuthState = {
    mode: 'microsoft',
    username: session.username,
    uuid: session.uuid,
    offlineUsername: '',
    accessToken: session.accessToken,
    sessionToken: session.sessionToken ?? previousSessionToken,
    expiresAt: session.expiresAt,
    xuid: session.xuid,
    userType: 'msa',
    clientId: session.clientId,
    email: session.email,
    encrypted: false,
  }
  for (const key of Object.keys(state) as (keyof MicrosoftAuthState)[]) if (state[key] === undefined) delete state[key]
  return state
}

export async function refreshSession(sessionToken: string): Promise<MicrosoftSession> {
  try {
    const { body } = await sendRaw({ method: 'POST', url: '/api/auth/refresh', data: { sessionToken } })
    return unwrap<MicrosoftSession>(body, 'Réponse de renouvellement Microsoft invalide')
  } catch (error) {
    if (axios.isAxiosError(error) && error.response?.status === 401) throw new MicrosoftSessionExpiredError()
    if (axios.isAxiosError(error) && error.response?.status === 429) throw new Error(RATE_LIMITED_TEXT)
    throw toApiError(error)
  }
}

const bareUuid = (uuid: unknown) => (typeof uuid === 'string' ? uuid.toLowerCase().replace(/-/g, '') : '')
const expiryOf = (state: { expiresAt?: string }) => (state.expiresAt ? Date.parse(state.expiresAt) : Number.NaN)
const current = () => useAccountStore.getState().state

export class MicrosoftSessionManager {
  private inFlight: { token: string; result: Promise<MicrosoftAuthState> } | null = null

  isCurrentSession(state: AuthState): boolean {
    const now = current()
    return (
      now.mode === 'microsoft' &&
      state.mode === 'microsoft' &&
      now.uuid === state.uuid &&
      now.sessionToken === state.sessionToken
    )
  }

  private async usable(): Promise<MicrosoftAuthState> {
    const state = current()
    if (state.mode !== 'microsoft') throw new Error(NO_SESSION_TEXT)
    if (!state.sessionToken) {
      await useAccountStore.getState().requireMicrosoftReauthentication()
      throw new MicrosoftSessionExpiredError()
    }
    return state
  }

  async ensureMicrosoftSession(): Promise<MicrosoftAuthState> {
    const state = await this.usable()
    const expiry = expiryOf(state)
    const due = Number.isNaN(expiry) || expiry - Date.now() <= RENEWAL_MARGIN_MS
    if (!due) return state
    try {
      return await this.refreshCurrentSession(state)
    } catch (error) {
      const stillGood = !Number.isNaN(expiry) && expiry - Date.now() > MIN_VALIDITY_MS
      if (!(error instanceof MicrosoftSessionExpiredError) && this.isCurrentSession(state) && stillGood) return state
      throw error
    }
  }

  async forceMicrosoftSessionRefresh(): Promise<MicrosoftAuthState> {
    return this.refreshCurrentSession(await this.usable())
  }

  refreshCurrentSession(state: MicrosoftAuthState): Promise<MicrosoftAuthState> {
    const token = state.sessionToken ?? ''
    if (this.inFlight && this.inFlight.token === token) return this.inFlight.result
    const result = this.refreshMicrosoftSession(state).finally(() => {
      if (this.inFlight?.result === result) this.inFlight = null
    })
    this.inFlight = { token, result }
    return result
  }

  async refreshMicrosoftSession(state: MicrosoftAuthState): Promise<MicrosoftAuthState> {
    try {
      const answer = await refreshSession(state.sessionToken ?? '')
      const expiry = Date.parse(answer?.expiresAt ?? '')
      const complete =
        bareUuid(answer?.uuid) === bareUuid(state.uuid) &&
        typeof answer.accessToken === 'string' &&
        answer.accessToken.trim() !== '' &&
        !Number.isNaN(expiry) &&
        expiry - Date.now() > MIN_VALIDITY_MS
      if (!complete) throw new Error(INCOMPLETE_RENEWAL_TEXT)
      if (!this.isCurrentSession(state)) throw new Error(ACCOUNT_CHANGED_TEXT)
      const renewed = toMicrosoftAuthState(answer, state.sessionToken)
      await useAccountStore.getState().setMicrosoft(renewed)
      const now = current()
      if (now.mode !== 'microsoft' || now.uuid !== renewed.uuid || now.sessionToken !== renewed.sessionToken) {
        throw new Error(ACCOUNT_CHANGED_TEXT)
      }
      return now
    } catch (error) {
      if (error instanceof MicrosoftSessionExpiredError) {
        if (this.isCurrentSession(state)) await useAccountStore.getState().requireMicrosoftReauthentication()
        throw error
      }
      throw error instanceof Error ? error : new Error(RENEWAL_FAILED_TEXT)
    }
  }

  async restoreMicrosoftSession(): Promise<void> {
    if (current().mode !== 'microsoft') return
    await this.ensureMicrosoftSession().catch(() => {})
  }

  // Resolves once the browser opened the sign-in page.
  startAuthFlow(flowId: string, selectAccount = false): Promise<void> {
    const select = selectAccount ? '&prompt=select_account' : ''
    return openExternalUrlChecked(apiUrl(`/auth/microsoft?flowId=${encodeURIComponent(flowId)}${select}`))
  }

  pollMicrosoftAuth(flowId: string): Promise<AuthPollAnswer> {
    return getAuthSession(flowId)
  }

  async completeMicrosoftAuth(answer: AuthPollAnswer): Promise<void> {
    if (answer.status !== 'success' || !answer.session) {
      throw new Error(answer.message || 'Session Microsoft incomplète.')
    }
    if (!answer.session.sessionToken) {
      throw new Error('La session Microsoft persistante n’a pas pu être créée. Réessayez dans quelques instants.')
    }
    await useAccountStore.getState().setMicrosoft(toMicrosoftAuthState(answer.session))
  }
}

export const microsoftSession = new MicrosoftSessionManager()

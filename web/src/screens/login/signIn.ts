// The Microsoft sign-in loop: open the browser, poll every 2.5 s for at most 5 minutes, and sign in on success.
import type { AuthPollAnswer } from '../../api/endpoints'
import { errorMessage } from '../../native/errorText'

export const POLL_DELAY_MS = 2_500
export const FLOW_LIMIT_MS = 300_000
export const FLOW_EXPIRED_TEXT =
  'La connexion Microsoft a expiré (5 minutes). Vérifiez que le navigateur s’est ouvert et réessayez.'
export const NO_CRYPTO_TEXT = 'Web Crypto indisponible : impossible de générer un flowId sécurisé.'

export function newFlowId(crypto: Crypto | undefined = globalThis.crypto): string {
  if (crypto && typeof crypto.randomUUID === 'function') return crypto.randomUUID()
  if (crypto && typeof crypto.getRandomValues === 'function') {
    const bytes = crypto.getRandomValues(new Uint8Array(16))
    return `flow-${Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('')}`
  }
  throw new Error(NO_CRYPTO_TEXT)
}

// One per sign-in flow: cancelling a flow never touches the one started after it.
export interface CancelToken {
  cancelled: boolean
}

export interface SignInDeps {
  // Resolves once the browser opened; a rejection ends the flow before any poll.
  start: (flowId: string) => void | Promise<void>
  poll: (flowId: string) => Promise<AuthPollAnswer>
  complete: (answer: AuthPollAnswer) => Promise<void>
  cancelled: () => boolean
  now?: () => number
  wait?: (ms: number) => Promise<void>
}

const tolerated = (error: unknown) => /inconnue|expirée/.test(errorMessage(error).toLowerCase())

// Resolves with the signed-in answer, or null when cancelled; rejects with the flow's failure.
export async function runSignIn(deps: SignInDeps): Promise<AuthPollAnswer | null> {
  const now = deps.now ?? Date.now
  const wait = deps.wait ?? ((ms: number) => new Promise<void>((r) => setTimeout(r, ms)))
  const flowId = newFlowId()
  await deps.start(flowId)
  if (deps.cancelled()) return null
  const started = now()
  while (!deps.cancelled()) {
    if (now() - started > FLOW_LIMIT_MS) throw new Error(FLOW_EXPIRED_TEXT)
    await wait(POLL_DELAY_MS)
    if (deps.cancelled()) return null
    try {
      // A poll already in flight when the player cancels still signs in on success.
      const answer = await deps.poll(flowId)
      if (answer?.status === 'success' && answer.session) {
        await deps.complete(answer)
        return answer
      }
      if (answer?.status === 'error') throw new Error(answer.message || 'Erreur OAuth Microsoft.')
    } catch (error) {
      if (!tolerated(error)) throw error
    }
  }
  return null
}

import { afterEach, describe, expect, test, vi } from 'vitest'

import { newFlowId, runSignIn } from '../src/screens/login/signIn'
import { serverSubtitle, serverTag } from '../src/screens/login/LoginScreen'
import { savedAccountNote } from '../src/screens/login/SavedAccountsList'

afterEach(() => vi.useRealTimers())

function loop(answers: (() => Promise<unknown>)[]) {
  const polls: number[] = []
  let cancel = false
  const start = Date.now()
  const complete = vi.fn(async () => {})
  const opened: string[] = []
  const run = runSignIn({
    start: (id) => opened.push(id),
    poll: async () => {
      polls.push(Date.now() - start)
      const next = answers.length > 1 ? answers.shift()! : answers[0]
      return (await next()) as never
    },
    complete,
    cancelled: () => cancel,
  })
  return { run, polls, complete, opened, cancel: () => (cancel = true) }
}

describe('sign-in loop', () => {
  test('first poll 2.5 s after opening; "expirée" errors go on until the 5-minute limit', async () => {
    vi.useFakeTimers()
    const l = loop([() => Promise.reject(new Error('Session expirée ou inconnue'))])
    const result = l.run.catch((e: Error) => e.message)
    await vi.advanceTimersByTimeAsync(310_000)
    expect(await result).toBe('La connexion Microsoft a expiré (5 minutes). Vérifiez que le navigateur s’est ouvert et réessayez.')
    expect(l.polls[0]).toBe(2500)
    expect(l.polls.at(-1)).toBeLessThanOrEqual(302_500)
    expect(l.polls.at(-1)).toBeGreaterThan(300_000)
  })

  test('cancelling during the wait sends no further poll', async () => {
    vi.useFakeTimers()
    const l = loop([async () => ({ status: 'pending' })])
    await vi.advanceTimersByTimeAsync(2600)
    l.cancel()
    await vi.advanceTimersByTimeAsync(10_000)
    expect(await l.run).toBeNull()
    expect(l.polls).toHaveLength(1)
  })

  test('a success in flight when cancelled still signs in; an error answer ends the flow', async () => {
    vi.useFakeTimers()
    let release: (v: unknown) => void = () => {}
    const l = loop([() => new Promise((r) => (release = r))])
    await vi.advanceTimersByTimeAsync(2500)
    l.cancel()
    release({ status: 'success', session: { username: 'Aube' } })
    expect(await l.run).toMatchObject({ status: 'success' })
    expect(l.complete).toHaveBeenCalledOnce()

    const e = loop([async () => ({ status: 'error' })])
    const failed = e.run.catch((x: Error) => x.message)
    await vi.advanceTimersByTimeAsync(2500)
    expect(await failed).toBe('Erreur OAuth Microsoft.')
  })

  test('a browser that did not open ends the flow with its error and sends no poll', async () => {
    const poll = vi.fn()
    const run = runSignIn({
      start: async () => {
        throw new Error('Le navigateur ne s’est pas ouvert.')
      },
      poll,
      complete: vi.fn(),
      cancelled: () => false,
    })
    await expect(run).rejects.toThrow('Le navigateur ne s’est pas ouvert.')
    expect(poll).not.toHaveBeenCalled()
  })

  test('flow ids are fresh UUIDs, or 32 hex digits, or refused without a random source', () => {
    expect(newFlowId()).not.toBe(newFlowId())
    const bytes = { getRandomValues: (a: Uint8Array) => a.fill(171) } as unknown as Crypto
    expect(newFlowId(bytes)).toBe(`flow-${'ab'.repeat(16)}`)
    expect(() => newFlowId({} as Crypto)).toThrow('Web Crypto indisponible : impossible de générer un flowId sécurisé.')
  })
})

describe('login texts', () => {
  test.each([
    [null, 'Statut serveur en attente', 'Préparez votre aventure Ombrel Vale. Connectez-vous pour accéder au serveur.'],
    [{ online: true, ping: 42, players: { online: 3, max: 50 } }, 'Serveur en ligne · 42 ms', "3 / 50 joueurs en ligne · connectez-vous pour rejoindre l'aventure."],
    [{ online: true }, 'Serveur en ligne · — ms', 'Préparez votre aventure Ombrel Vale. Connectez-vous pour accéder au serveur.'],
    [{ online: false }, 'Serveur injoignable', 'Préparez votre aventure Ombrel Vale. Connectez-vous pour accéder au serveur.'],
  ])('status %j', (status, tag, subtitle) => {
    expect([serverTag(status), serverSubtitle(status)]).toEqual([tag, subtitle])
  })

  test('saved account second lines', () => {
    const state = { mode: 'microsoft', username: 'A', offlineUsername: '', uuid: 'u', accessToken: '', userType: 'msa', encrypted: false } as const
    const entry = { id: 'ms-u', label: 'A', state, lastUsedAt: '2026-01-15T10:00:00Z' }
    expect(savedAccountNote({ ...entry, requiresReauth: true })).toBe('Reconnexion requise')
    expect(savedAccountNote({ ...entry, vaultLocked: true })).toBe('Coffre indisponible · Réessayer')
    expect(savedAccountNote(entry)).toMatch(/^Microsoft · 15\/01\/2026$/)
  })
})

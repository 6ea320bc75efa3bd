import { waitFor } from '@testing-library/dom'
import { act, fireEvent, render, screen } from '@testing-library/react'
import { afterEach, describe, expect, test, vi } from 'vitest'

import { mountLive, settle } from './page'
import { freshApi } from './scriptedApi'

;(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true

afterEach(() => {
  vi.restoreAllMocks()
})

const LINUX = { os: 'linux', arch: 'x64', platform: 'linux-x64', version: '12', name: 'Linux', runningUnderRosetta: false }

async function updatesScreen(shell: boolean, script: (ipc: Awaited<ReturnType<typeof freshApi>>['ipc']) => void = () => {}) {
  const api = await freshApi({ shell })
  await import('../src/native/shell/app')
  const toast = (await import('react-hot-toast')).default
  const toasts = { success: vi.spyOn(toast, 'success'), error: vi.spyOn(toast, 'error') }
  api.ipc.script('detect_platform', { value: LINUX })
  api.ipc.script('app:version', { value: '2.0.31' })
  script(api.ipc)
  api.reply('/api/updates', { body: { success: true, data: { version: '2.0.31', changelog: 'Correctifs' } } })
  api.reply('/api/manifest', { body: { success: true, data: { id: 'ov', name: 'Ombrel Vale', version: '2.4.0', channel: 'stable', files: [] } } })
  const { UpdatesScreen } = await import('../src/screens/updates/UpdatesScreen')
  render(<UpdatesScreen />)
  await act(() => settle(40))
  return { ...api, toasts }
}

describe('updates screen', () => {
  test('outside the shell: never the native check, the publication record, "indisponible (mode web)"', async () => {
    const { ipc, log, toasts } = await updatesScreen(false)
    expect(ipc.calls).toEqual([])
    expect(log.find((r) => r.url === '/api/updates')?.params).toMatchObject({ platform: expect.stringMatching(/^linux-/) })
    expect(screen.getByText('indisponible (mode web)')).toBeTruthy()
    expect(screen.getByText('Dernière publication serveur: launcher v2.0.31 · Correctifs')).toBeTruthy()
    expect(screen.getByText('stable')).toBeTruthy()
    fireEvent.click(screen.getByText('Vérifier maintenant'))
    await act(() => settle(40))
    expect(ipc.calls).toEqual([])
    expect(screen.queryByRole('alert')).toBeNull()
    expect(toasts.error).not.toHaveBeenCalled()
  })

  test('inside the shell: the check on opening, forced again only by the button; a failure in the red box', async () => {
    const { ipc } = await updatesScreen(true, (ipc) => ipc.script('check_for_update', { value: { available: false } }))
    expect(ipc.callsOf('check_for_update')).toHaveLength(1)
    expect(screen.getByText('à jour')).toBeTruthy()
    expect(screen.getByText('v2.0.31 (linux-x64)')).toBeTruthy()
    ipc.script('check_for_update', { error: 'Signature de mise à jour invalide' })
    fireEvent.click(screen.getByText('Vérifier maintenant'))
    await act(() => settle(40))
    expect(ipc.callsOf('check_for_update')).toHaveLength(2)
    expect(screen.getByRole('alert').textContent).toContain('Signature de mise à jour invalide')
  })

  test('installing: a hand-off keeps its message and disables the button', async () => {
    const { ipc, toasts } = await updatesScreen(true, (ipc) =>
      ipc.script('check_for_update', { value: { available: false }, once: true }).script('check_for_update', {
        value: { available: true, version: '2.1.0', notes: 'Nouveautés', critical: true, installMode: 'package-handoff' },
      }),
    )
    expect(screen.queryByText('Aucune mise à jour du launcher disponible (signature vérifiée localement).')).toBeTruthy()
    fireEvent.click(screen.getByText('Vérifier maintenant'))
    await act(() => settle(40))
    expect(screen.getByText('Mise à jour obligatoire')).toBeTruthy()
    expect(screen.getByText('Cette version (v2.1.0) est requise pour continuer à utiliser le launcher. Vous ne pouvez pas la reporter.')).toBeTruthy()
    ipc.script('install_update_and_restart', { value: { success: true, handoff: true, message: 'Paquet vérifié : ouvert dans l’installateur système.' } })
    fireEvent.click(screen.getAllByText("Télécharger v2.1.0 pour l'installateur système")[0])
    await act(() => settle(40))
    expect(toasts.success).toHaveBeenCalledWith('Paquet vérifié : ouvert dans l’installateur système.', { duration: 12000 })
    const buttons = screen.getAllByText('Installateur système ouvert') as HTMLButtonElement[]
    expect(buttons.every((b) => b.disabled)).toBe(true)
    expect(screen.getByText('Paquet vérifié : ouvert dans l’installateur système.')).toBeTruthy()
  })
})

// The core's text when the update server does not answer.
const UNREACHABLE =
  'Serveur injoignable: le serveur de mise à jour api.ombrel-vale.test ne répond pas. Vérifiez votre connexion internet puis réessayez. (Couldn’t connect to server)'
const REFUSED = 'Signature de mise à jour invalide'
const NO_UPDATE = 'Aucune mise à jour du launcher disponible (signature vérifiée localement).'
const FAILED = 'Le launcher n’a pas pu vérifier s’il existe une nouvelle version : cette version est peut-être dépassée. Relancez la vérification une fois la connexion rétablie.'

describe('a check that did not answer is never told as "no update"', () => {
  let unmount: () => void = () => {}
  afterEach(() => unmount())

  test('servers down: the failure with its reason and a retry; the retry that answers says "no update"', async () => {
    const api = await freshApi({ shell: true })
    await import('../src/native/shell/app')
    api.ipc.script('detect_platform', { value: LINUX })
    api.ipc.script('app:version', { value: '2.0.31' })
    api.ipc.script('check_for_update', { error: UNREACHABLE, delayMs: 30 })
    const { UpdatesScreen } = await import('../src/screens/updates/UpdatesScreen')
    // Every text the card held, from the first paint on.
    const seen = new Set<string>()
    const observer = new MutationObserver(() => seen.add(document.body.textContent ?? ''))
    observer.observe(document.body, { subtree: true, childList: true, characterData: true })
    unmount = mountLive(<UpdatesScreen />)
    const card = () => document.querySelector('.card')?.textContent ?? ''
    const rowOf = (name: string) => [...document.querySelectorAll('.kv-row')].find((r) => r.textContent?.startsWith(name))?.lastChild?.textContent
    const row = () => rowOf('Updater natif')

    await waitFor(() => expect(card()).toContain(FAILED))
    expect(card()).toContain(UNREACHABLE)
    expect(row()).toBe('état inconnu (vérification impossible)')
    // The manifest that could not be loaded is not shown as still loading.
    await waitFor(() => expect(rowOf('Manifest local')).toBe('indisponible (chargement impossible)'))
    // One failure, one box.
    expect(document.querySelectorAll('[role=alert]')).toHaveLength(1)
    expect([...seen].some((text) => text.includes(NO_UPDATE))).toBe(false)

    api.ipc.script('check_for_update', { value: { available: false }, delayMs: 30 })
    fireEvent.click(screen.getByRole('button', { name: 'Réessayer la vérification' }))
    await waitFor(() => expect(card()).toContain('Vérification des mises à jour en cours…'))
    expect(card()).not.toContain(NO_UPDATE)
    await waitFor(() => expect(card()).toContain(NO_UPDATE))
    expect(row()).toBe('à jour')
    expect(document.querySelector('[role=alert]')).toBeNull()
    const checks = api.ipc.callsOf('check_for_update')
    expect(checks).toHaveLength(2)
    observer.disconnect()
  })
})

// A visit's steps on a fake clock: the servers up or down, the update refused while the launcher API answers,
// "Vérifier maintenant", leaving the screen, coming back,
// and minutes passing.
type Step = 'up' | 'down' | 'refused' | 'press' | 'leave' | 'visit' | { minutes: number }

async function onFakeClock() {
  const api = await freshApi({ shell: true })
  await import('../src/native/shell/app')
  const { UpdatesScreen } = await import('../src/screens/updates/UpdatesScreen')
  api.ipc.script('detect_platform', { value: LINUX })
  api.ipc.script('app:version', { value: '2.0.31' })
  vi.useFakeTimers()
  ;(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true
  const pass = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms))
  const manifest = { id: 'ov', name: 'Ombrel Vale', version: '2.4.0', channel: 'stable', files: [] }
  let view: ReturnType<typeof render> | null = null
  const row = () =>
    [...document.querySelectorAll('.kv-row')].find((r) => r.textContent?.startsWith('Updater natif'))?.lastChild?.textContent ?? null
  // The native updater's row at the end of each visit's first two seconds.
  const visits: (string | null)[] = []
  const run = async (step: Step) => {
    if (step === 'up') {
      api.ipc.reset('check_for_update').script('check_for_update', { value: { available: false } })
      api.reply('/api/updates', { body: { success: true, data: { version: '2.0.31' } } })
      api.reply('/api/manifest', { body: { success: true, data: manifest } })
    } else if (step === 'down') {
      api.ipc.reset('check_for_update').script('check_for_update', { error: UNREACHABLE })
      api.reply('/api/updates', { network: true })
      api.reply('/api/manifest', { network: true })
    } else if (step === 'refused') {
      api.ipc.reset('check_for_update').script('check_for_update', { error: REFUSED })
    } else if (step === 'press') {
      fireEvent.click(screen.getByRole('button', { name: 'Vérifier maintenant' }))
    } else if (step === 'leave') {
      view?.unmount()
      view = null
    } else if (step === 'visit') {
      view = render(<UpdatesScreen />)
    } else {
      await pass(step.minutes * 60_000)
    }
    await pass(2_000)
    if (step === 'visit') visits.push(row())
  }
  return { api, run, row, visits }
}

describe('after a failed check no visit says "à jour" until a check answers', () => {
  test.each<[string, Step[]]>([
    ['a forced check failed, then a visit within the period', ['up', 'visit', 'down', 'press', 'leave', { minutes: 1 }, 'visit']],
    ['the servers went down, then a visit a minute later', ['up', 'visit', 'leave', 'down', { minutes: 1 }, 'visit']],
    ['a forced check refused the update, then a visit', ['up', 'visit', 'refused', 'press', 'leave', 'visit']],
  ])('%s', async (_, steps) => {
    const { api, run, row, visits } = await onFakeClock()
    const down = steps.findIndex((s) => s === 'down' || s === 'refused')
    const failure = steps[down] === 'down' ? UNREACHABLE : REFUSED
    for (const step of steps.slice(0, down + 1)) await run(step)
    expect(visits).toEqual(['à jour'])
    // Every state shown after the servers' fall, from the next step on.
    const shown: { card: string; row: string | null }[] = []
    const record = () => shown.push({ card: document.body.textContent ?? '', row: row() })
    const observer = new MutationObserver(record)
    observer.observe(document.body, { subtree: true, childList: true, characterData: true })
    for (const step of steps.slice(down + 1)) {
      await run(step)
      record()
    }
    observer.disconnect()
    expect(shown.filter((s) => s.card.includes('signature vérifiée') || s.row === 'à jour')).toEqual([])
    expect(document.body.textContent).toContain(FAILED)
    expect(document.body.textContent).toContain(failure)
    expect(row()).toBe('état inconnu (vérification impossible)')

    // A check that answers again is told as such, and as today's.
    await run('up')
    fireEvent.click(screen.getByRole('button', { name: 'Réessayer la vérification' }))
    await run({ minutes: 0 })
    expect(document.body.textContent).toContain(NO_UPDATE)
    expect(document.body.textContent).not.toContain('Résultat de la vérification de')
    expect(row()).toBe('à jour')
    expect(api.ipc.callsOf('check_for_update').length).toBeGreaterThan(1)
  })

  test('with the servers up, a visit within the period shows the earlier answer with its time', async () => {
    const { api, run, row, visits } = await onFakeClock()
    vi.setSystemTime(new Date('2026-03-02T13:04:05Z'))
    for (const step of ['up', 'visit', 'leave', { minutes: 3 }, 'visit'] as Step[]) await run(step)
    expect(api.ipc.callsOf('check_for_update')).toHaveLength(1)
    expect(visits).toEqual(['à jour', 'à jour'])
    expect(row()).toBe('à jour')
    expect(document.body.textContent).toContain(NO_UPDATE)
    expect(screen.getByText('Résultat de la vérification de 14:04:07.')).toBeTruthy()
  })
})

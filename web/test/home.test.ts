import { describe, expect, test } from 'vitest'

import { launcherVersionText, launchTooltip, modpackBarWidth } from '../src/screens/home/homeFigures'
import { type ShownStatus, smoothServerStatus } from '../src/screens/home/launcherStatus'

const healthy = { online: true, ping: 40, players: { online: 12, max: 50 }, lastChecked: 't0', motd: 'Bienvenue' }
const partial = (t: string) => ({ online: true, partial: true, probe: 'tcp', ping: 0, players: { online: 0, max: 0 }, lastChecked: t, motd: 'lent' })
const offline = (t: string) => ({ online: false, lastChecked: t })

// Runs a sequence of answers through the smoothing and returns what is shown after each.
function shownAfter(answers: (Parameters<typeof smoothServerStatus>[2])[]) {
  let state: { shown: ShownStatus | null; bad: number } = { shown: null, bad: 0 }
  return answers.map((a) => (state = smoothServerStatus(state.shown, state.bad, a)).shown)
}

describe('server status smoothing', () => {
  test('partial answers after a healthy one keep its figures, marked partial and stale', () => {
    const shown = shownAfter([healthy, partial('t1'), partial('t2'), partial('t3')])
    for (const [i, s] of shown.slice(1).entries()) {
      expect(s).toMatchObject({ online: true, ping: 40, players: { online: 12, max: 50 }, partial: true, stale: true, probe: 'tcp', lastChecked: `t${i + 1}`, motd: 'lent' })
    }
  })

  test('offline is shown from the third bad answer in a row', () => {
    const shown = shownAfter([healthy, partial('t1'), offline('t2'), offline('t3')])
    expect(shown[2]).toMatchObject({ online: true, ping: 40, stale: true, lastChecked: 't2' })
    expect(shown[3]).toEqual(offline('t3'))
  })

  test('a healthy answer resets the count', () => {
    const shown = shownAfter([healthy, offline('t1'), offline('t2'), healthy, offline('t4'), offline('t5')])
    expect(shown[3]).toEqual(healthy)
    expect(shown[5]).toMatchObject({ stale: true, lastChecked: 't5' })
  })

  test('without a previous status the answer itself is shown; failed requests count as offline', () => {
    expect(shownAfter([partial('t0')])[0]).toEqual(partial('t0'))
    expect(shownAfter([offline('t0')])[0]).toEqual(offline('t0'))
    expect(shownAfter([healthy, null, null, null])).toEqual([healthy, { ...healthy, stale: true }, { ...healthy, stale: true }, null])
  })

  test.each([
    // a zero ping or no player slots is not healthy
    [{ ...healthy, ping: 0 }],
    [{ ...healthy, players: { online: 0, max: 0 } }],
  ])('%j is a bad answer', (answer) => {
    expect(shownAfter([healthy, answer])[1]).toMatchObject({ stale: true })
  })
})

describe('"Lancer le Jeu" tooltip ladder', () => {
  test.each([
    [{ critical: true, signedIn: false, loading: true, manifest: false }, "Mise à jour obligatoire pour continuer à jouer — installez-la d'abord."],
    [{ critical: false, signedIn: false, loading: true, manifest: true }, "Connectez-vous d'abord avec Microsoft."],
    [{ critical: false, signedIn: true, loading: true, manifest: true }, 'Chargement du manifest en cours…'],
    [{ critical: false, signedIn: true, loading: false, manifest: true }, 'Lancer le jeu.'],
    [{ critical: false, signedIn: true, loading: false, manifest: false }, 'Manifest non chargé. Cliquez sur Vérifier ou attendez quelques secondes.'],
  ])('%j', (state, text) => {
    expect(launchTooltip(state)).toBe(text)
  })
})

describe('home states that say what is known', () => {
  test.each([
    ['2.0.31', '2.1.0', true, 'Launcher v2.0.31 → v2.1.0'],
    ['2.0.31', null, false, 'Launcher v2.0.31 · installé'],
  ] as const)('running %s, offered %s', (current, offered, available, text) => {
    expect(launcherVersionText(current, offered, available)).toBe(text)
  })

  test.each([
    [true, 'unknown', false, '0%'],
    [true, 'missing', false, '0%'],
    [true, 'installed', true, '0%'],
    [true, 'installed', false, '100%'],
    [false, 'installed', false, '12%'],
  ] as const)('bar with sources %s, install %s, update %s', (sources, install, update, width) => {
    expect(modpackBarWidth(sources, install, update)).toBe(width)
  })
})

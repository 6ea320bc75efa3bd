// Home and the server screen as the player meets them with the servers down and no copy of the manifest kept,
// every effect run on React's own schedule.
import { screen, waitFor } from '@testing-library/dom'
import { MemoryRouter } from 'react-router-dom'
import { describe, expect, test } from 'vitest'

import { mountLive } from './page'
import { freshApi } from './scriptedApi'

const LINUX = { os: 'linux', arch: 'x64', platform: 'linux-x64', version: '12', name: 'Linux', runningUnderRosetta: false }
const UNREACHABLE = 'Impossible de contacter le serveur Ombrel Vale. Vérifiez votre connexion internet.'
// The core's answer when no copy was ever cached.
const NO_CACHE = 'Aucun manifest local signé disponible: No such file or directory (os error 2)'
const NO_OFFLINE_COPY = 'Aucun manifest signé utilisable n’est enregistré sur cet ordinateur pour jouer hors ligne : une synchronisation en ligne est d’abord nécessaire.'
const UNAVAILABLE = 'Manifest indisponible (chargement impossible)'

const until = (check: () => void) => waitFor(check, { timeout: 8000 })
const card = (title: string) =>
  [...document.querySelectorAll('.card')].find((c) => c.querySelector('.card-title')?.textContent === title)?.textContent ?? ''

describe('servers down, no offline copy: what ended is not shown as loading', () => {
  test('home says the load’s own failure and that the manifest is unavailable; so does the server screen', async () => {
    // Every request fails as a network failure: the scripted API has no reply.
    const api = await freshApi()
    api.ipc.script('detect_platform', { value: LINUX }).script('load_cached_signed_manifest', { error: NO_CACHE })
    ;(await import('../src/i18n')).initTranslations()
    const { AppRoutes } = await import('../src/frame/App')
    api.accounts.useAccountStore.setState({
      state: { mode: 'microsoft', username: 'Aube', offlineUsername: '', uuid: 'u', accessToken: 'a', sessionToken: 's', userType: 'msa', encrypted: false },
    })
    api.settings.useSettingsStore.setState((s) => ({ settings: { ...s.settings, setupCompleted: true } }))
    const open = (path: string) =>
      mountLive(
        <MemoryRouter initialEntries={[path]}>
          <AppRoutes />
        </MemoryRouter>,
      )
    const leave = open('/home')
    expect(await screen.findByTestId('home-screen')).toBeTruthy()
    expect(card('Statut Modpack')).toContain('Chargement…')

    // The refresh box: the server out of reach, then the missing copy.
    await until(() => expect(document.querySelector('.danger-box')?.textContent).toBe(`${UNREACHABLE} ${NO_OFFLINE_COPY}`))
    const status = card('Statut Modpack')
    expect(status).toContain(UNAVAILABLE)
    expect(status).toContain('Taille totale —')
    for (const text of ['Chargement…', '0 fichiers', '0 octets']) expect(status).not.toContain(text)

    leave()
    open('/server')
    await until(() => expect(card('Mod loader')).not.toBe(''))
    expect(card('Mod loader')).toBe(`Mod loader—${UNAVAILABLE}Compatible`)
  })
})

describe('server screen: "Intégrité vérifiée" only beside a manifest whose files were checked', () => {
  const MANIFEST = { id: 'ov', name: 'Ombrel Vale', version: '2.4.0', files: [], modLoader: { type: 'forge' }, pack: { expectedModsCount: 182 } }
  const report = (valid: boolean) => ({ valid, missing: valid ? [] : ['mods/a.jar'], corrupted: [], stale: [], checkedAt: '2026-03-01T12:00:00Z' })
  test.each([
    ['no check yet', report(true), false, false],
    ['a check found a file missing', report(false), true, false],
    ['a check found every file intact', report(true), true, true],
  ])('%s', async (_name, verification, checked, tagged) => {
    const api = await freshApi()
    api.modpack.useModpackStore.setState({ manifest: MANIFEST as never, verification: checked ? verification : null })
    const { ServerScreen } = await import('../src/screens/server/ServerScreen')
    mountLive(
      <MemoryRouter>
        <ServerScreen />
      </MemoryRouter>,
    )
    await until(() => expect(card('Mod loader')).toContain('Ombrel Vale · 182 mods serveur'))
    expect(card('Mod loader').includes('Intégrité vérifiée')).toBe(tagged)
  })
})

// Home, the modpack and the server screens as the player meets them with the servers down and no copy of the
// manifest kept, every effect run on React's own schedule.
import { waitFor } from '@testing-library/dom'
import type { AxiosResponse, InternalAxiosRequestConfig } from 'axios'
import { MemoryRouter } from 'react-router-dom'
import { describe, expect, test } from 'vitest'

import { go, Links, mountLive } from './page'
import { freshApi } from './scriptedApi'

const LINUX = { os: 'linux', arch: 'x64', platform: 'linux-x64', version: '12', name: 'Linux', runningUnderRosetta: false }
const UNREACHABLE = 'Impossible de contacter le serveur Ombrel Vale. Vérifiez votre connexion internet.'
// The core's answer when no copy was ever cached.
const NO_CACHE = 'Aucun manifest local signé disponible: No such file or directory (os error 2)'
const NO_OFFLINE_COPY = 'Aucun manifest signé utilisable n’est enregistré sur cet ordinateur pour jouer hors ligne : une synchronisation en ligne est d’abord nécessaire.'
const UNAVAILABLE = 'Manifest indisponible (chargement impossible)'

const until = (check: () => void) => waitFor(check)
const cardNamed = (title: string) =>
  [...document.querySelectorAll('.card')].find((c) => c.querySelector('.card-title')?.textContent === title)
const card = (title: string) => cardNamed(title)?.textContent ?? ''
const text = (selector: string) => document.querySelector(selector)?.textContent ?? ''

const FILES = ['mods/alpha-1.2.0.jar', 'mods/beta-2.0.jar', 'config/alpha.toml']
const MANIFEST = {
  id: 'ombrel-vale', slug: 'ombrel-vale', name: 'Ombrel Vale', version: '1.0.0',
  minecraft: { version: '1.21.1' }, modLoader: { type: 'neoforge', version: '21.1.77' }, java: { major: 21 },
  pack: { sourceAvailable: true, expectedModsCount: 2 },
  files: FILES.map((path, i) => ({ path, url: `https://cdn.ombrel-vale.test/p/${path}`, sha256: `${i}`.repeat(64), size: 1000 + i, platforms: null })),
}

// Each place that shows the pack, read as the player reads it: while the first load runs, once it ended
// without a manifest, and once a manifest came.
const PLACES = [
  {
    place: 'home, launch card figures', path: '/home', read: () => text('.hero-card p'),
    loading: 'Chargement… · Delta updates activés.',
    unavailable: `${UNAVAILABLE} · Delta updates activés.`,
    loaded: '3 fichiers · 2.93 Ko · Delta updates activés.',
  },
  {
    place: 'home, status tag', path: '/home', read: () => cardNamed('Statut Modpack')?.querySelector('.tag')?.textContent,
    loading: 'En attente', unavailable: 'Statut inconnu', loaded: 'Synchronisable',
  },
  {
    place: 'home, status card', path: '/home', read: () => card('Statut Modpack').split('RAM Système')[0],
    loading: 'Statut ModpackEn attenteChargement…Taille totale —',
    unavailable: `Statut ModpackStatut inconnu${UNAVAILABLE}Taille totale —`,
    loaded: 'Statut ModpackSynchronisableOmbrel Vale 3 fichiersTaille totale 2.93 Ko',
  },
  {
    place: 'modpack, subtitle', path: '/modpack', read: () => text('.page-subtitle'),
    loading: 'Chargement du modpack… · Delta updates activés.',
    unavailable: `${UNAVAILABLE} · Delta updates activés.`,
    loaded: '3 fichier(s) · 2.93 Ko · Minecraft 1.21.1 · NeoForge 21.1.77 · Delta updates activés.',
  },
  {
    place: 'modpack, file table', path: '/modpack',
    read: () => text('.files-table tfoot') || [...document.querySelectorAll('.files-table tbody strong')].map((s) => s.textContent).join(', '),
    loading: 'Chargement…',
    unavailable: 'Aucun manifest chargé : les fichiers du modpack ne sont pas connus.',
    loaded: 'alpha, beta',
  },
  {
    place: 'server, mod loader card', path: '/server', read: () => card('Mod loader'),
    loading: 'Mod loader—Chargement…',
    unavailable: `Mod loader—${UNAVAILABLE}`,
    loaded: 'Mod loaderneoforgeOmbrel Vale · 2 mods serveurCompatible',
  },
] as const

describe('servers down, no offline copy: no figure, tag or wait that the failed load made untrue', () => {
  test('each place pending while the load runs, unknown once it ended, the figures once a manifest came', async () => {
    // Every request fails as a network failure until a reply is scripted; the manifest's waits at a gate.
    const api = await freshApi()
    api.ipc
      .script('detect_platform', { value: LINUX })
      .script('load_cached_signed_manifest', { error: NO_CACHE })
      .script('app_paths', { value: { appDataDir: '/d', cacheDir: '/d/c', modpacksDir: '/d/modpacks', profilesDir: '/d/p', logsDir: '/d/l', javaDir: '/d/j' } })
      .script('resolve_modpack_install_path', { value: '/d/modpacks/current' })
      .script('installed_modpack_version', { value: { version: null, requiresSync: true } })
      .script('is_minecraft_running', { value: false })
    const scripted = api.client.http.defaults.adapter as (config: InternalAxiosRequestConfig) => Promise<AxiosResponse>
    let open = () => {}
    const gate = new Promise<void>((resolve) => (open = resolve))
    api.client.http.defaults.adapter = async (config: InternalAxiosRequestConfig) => {
      if (config.url === '/api/manifest') await gate
      return scripted(config)
    }
    ;(await import('../src/i18n')).initTranslations()
    const { AppRoutes } = await import('../src/frame/App')
    api.accounts.useAccountStore.setState({
      state: { mode: 'microsoft', username: 'Aube', offlineUsername: '', uuid: 'u', accessToken: 'a', sessionToken: 's', userType: 'msa', encrypted: false },
    })
    api.settings.useSettingsStore.setState((s) => ({ settings: { ...s.settings, setupCompleted: true } }))
    // As the frame does while the splash shows.
    ;(await import('../src/screens/home/homeFirstLoad')).startHomeFirstLoad('linux-x64')
    mountLive(
      <MemoryRouter initialEntries={['/home']}>
        <Links />
        <AppRoutes />
      </MemoryRouter>,
    )
    const visit = async (state: 'loading' | 'unavailable' | 'loaded') => {
      for (const p of PLACES) {
        go(p.path)
        await until(() => expect({ [p.place]: p.read() }).toEqual({ [p.place]: p[state] }))
      }
    }

    await visit('loading')
    open()
    await until(() => expect(api.modpack.useModpackStore.getState().manifestFailed).toBe(true))
    await visit('unavailable')
    // Home's refresh box: the server out of reach, then the missing copy.
    go('/home')
    await until(() => expect(text('.danger-box')).toBe(`${UNREACHABLE} ${NO_OFFLINE_COPY}`))

    // The servers are back and the player returns to the launcher: home's refresh runs at once.
    api.reply('/api/manifest', { body: { success: true, data: MANIFEST } })
    const { LauncherVisibility } = await import('../src/activity/visibility')
    LauncherVisibility.recompute()
    LauncherVisibility.setLauncherActive(false)
    LauncherVisibility.setLauncherActive(true)
    await visit('loaded')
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

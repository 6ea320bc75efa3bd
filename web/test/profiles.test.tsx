import { act, fireEvent, render, screen, within } from '@testing-library/react'
import { Toaster } from 'react-hot-toast'
import { afterEach, describe, expect, test, vi } from 'vitest'

import { freshPage, settle } from './page'

;(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true
// The toast area asks for the reduced-motion preference, which jsdom lacks.
window.matchMedia ??= ((query: string) =>
  ({ matches: false, media: query, addEventListener() {}, removeEventListener() {}, addListener() {}, removeListener() {} }) as unknown as MediaQueryList)

afterEach(() => {
  vi.useRealTimers()
})

const base = { gameDir: '', jvmArgs: [], minecraftArgs: [], createdAt: '2026-01-01T00:00:00Z' }

async function profilesScreen(profiles: Record<string, unknown>[], selected: string, manifest?: Record<string, unknown>) {
  const page = await freshPage()
  if (manifest) page.modpack.useModpackStore.getState().setManifest(manifest as never)
  page.ipc.script('system_info', { value: { totalMemoryMb: 16384, availableMemoryMb: 8000, cpuCount: 8, cpuName: 'Ryzen', osName: 'Debian', osVersion: '12' } })
  page.ipc.script('detect_java_runtimes', {
    value: { runtimes: [{ path: '/usr/lib/jvm/java-21/bin/java', version: '21.0.4', major: 21, exists: true, compatibleArchitecture: true, source: 'path', recommended: true }] },
  })
  page.profiles.useProfileStore.setState({ profiles: profiles.map((p) => ({ ...base, ...p })) as never, selectedProfileId: selected })
  const { ProfilesScreen } = await import('../src/screens/profiles/ProfilesScreen')
  render(
    <>
      <Toaster />
      <ProfilesScreen />
    </>,
  )
  await act(() => settle(30))
  const doc = () => page.ipc.store.get('profiles') as { profiles: Record<string, unknown>[]; selectedProfileId: string } | undefined
  const lastProfile = () => (page.ipc.store.get('settings') as { lastProfileId?: string } | undefined)?.lastProfileId
  return { ...page, doc, lastProfile }
}

describe('profiles screen', () => {
  test('cards select on click or Enter, their buttons do not; the last profile cannot be deleted', async () => {
    const { doc } = await profilesScreen([{ id: 'a', name: 'Alpha' }, { id: 'b', name: 'Beta', maxMemoryMb: 8192, javaPath: '/opt/jdk-21/bin/java' }], 'a')
    expect(screen.getByText('2 instances configurées · Java 21.0.4 détecté · 16 GB RAM système.')).toBeTruthy()
    const beta = screen.getByRole('button', { name: 'Beta' })
    expect(within(beta).getByText('jdk-21/bin/java')).toBeTruthy()
    expect(within(screen.getByRole('button', { name: 'Alpha' })).getByText('RAM auto (4–8 Go)')).toBeTruthy()
    fireEvent.click(within(beta).getByText('Dupliquer'))
    await act(() => settle())
    expect(doc()?.profiles.map((p) => p.name)).toEqual(['Alpha', 'Beta', 'Beta (copie)'])
    fireEvent.click(screen.getByRole('button', { name: 'Alpha' }))
    await act(() => settle())
    expect(doc()?.selectedProfileId).toBe('a')
    fireEvent.keyDown(screen.getByRole('button', { name: 'Beta' }), { key: 'Enter' })
    await act(() => settle())
    expect(doc()?.selectedProfileId).toBe('b')
    expect(screen.getByText('Configuration · Beta')).toBeTruthy()
  })

  test.each([
    ['before a manifest', undefined, '8 GB RAM'],
    ['with one', { id: 'ov', name: 'Ombrel', version: '2.4', minecraft: { version: '1.21.1' }, files: [] }, 'MC 1.21.1 · 8 GB RAM'],
  ])('a card’s game version: %s', async (_name, manifest, line) => {
    await profilesScreen([{ id: 'b', name: 'Beta', maxMemoryMb: 8192 }], 'b', manifest)
    expect(within(screen.getByRole('button', { name: 'Beta' })).getByText(line)).toBeTruthy()
  })

  test('a lone profile: Supprimer disabled; inherited memory follows the automatic rule', async () => {
    await profilesScreen([{ id: 'a', name: 'Alpha' }], 'a')
    expect((screen.getByText('Supprimer') as HTMLButtonElement).disabled).toBe(true)
    expect(screen.getByText('hérité des Paramètres (8 Go)')).toBeTruthy()
    expect(screen.getByText('-Xmx8G (auto)')).toBeTruthy()
    expect((screen.getByText('Hériter des Paramètres') as HTMLButtonElement).disabled).toBe(true)
  })

  test('edits are saved then recorded as the last profile; the 8 GB preset; inheriting removes the fields', async () => {
    const { doc, lastProfile, ipc } = await profilesScreen([{ id: 'a', name: 'Alpha' }, { id: 'b', name: 'Beta' }], 'b')
    fireEvent.click(screen.getByText('8 GB'))
    await act(() => settle())
    expect(doc()?.profiles[1]).toMatchObject({ id: 'b', maxMemoryMb: 8192, minMemoryMb: 4096 })
    const sets = ipc.callsOf('local_store_set').map((c) => c.args.key)
    expect(sets.slice(-2)).toEqual(['profiles', 'settings'])
    expect(lastProfile()).toBe('b')
    expect(screen.getByText('Valeur spécifique à ce profil')).toBeTruthy()
    expect(screen.getByText('-Xms4G -Xmx8G')).toBeTruthy()

    fireEvent.change(screen.getByLabelText('Mémoire allouée en GB'), { target: { value: '65' } })
    fireEvent.blur(screen.getByLabelText('Mémoire allouée en GB'))
    expect((screen.getByLabelText('Mémoire allouée en GB') as HTMLInputElement).value).toBe('8')

    fireEvent.click(screen.getByText('Hériter des Paramètres'))
    await act(() => settle())
    expect(Object.keys(doc()!.profiles[1])).not.toContain('maxMemoryMb')
    expect(Object.keys(doc()!.profiles[1])).not.toContain('minMemoryMb')
    expect(JSON.stringify(doc())).not.toContain('null')

    fireEvent.change(screen.getByLabelText('Arguments JVM (un par ligne ou séparés par des espaces)'), { target: { value: '-Xss2M  \n -XX:+AlwaysPreTouch ' } })
    fireEvent.change(screen.getByLabelText('Nom de l’instance'), { target: { value: 'Beta 2' } })
    await act(() => settle())
    expect(doc()?.profiles[1]).toMatchObject({ name: 'Beta 2', jvmArgs: ['-Xss2M', '-XX:+AlwaysPreTouch'] })
  })

  test('delete then "Annuler" within 5 s brings the profile back unchanged', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    const beta = { id: 'b', name: 'Beta', maxMemoryMb: 6144, minMemoryMb: 3072, jvmArgs: ['-Xss2M'], lastUsedAt: '2026-01-10T10:00:00Z' }
    const { doc } = await profilesScreen([{ id: 'a', name: 'Alpha' }, beta], 'b')
    fireEvent.click(within(screen.getByRole('button', { name: 'Beta' })).getByText('Supprimer'))
    await act(() => settle())
    expect(doc()?.profiles.map((p) => p.id)).toEqual(['a'])
    expect(screen.getByText('supprimé.', { exact: false })).toBeTruthy()
    await act(async () => {
      vi.advanceTimersByTime(4_000)
      await settle()
    })
    fireEvent.click(screen.getByText('Annuler'))
    await act(() => settle())
    expect(doc()?.profiles.find((p) => p.id === 'b')).toEqual({ ...base, ...beta })
    expect(screen.getByText('Profil Beta restauré.')).toBeTruthy()
  })
})

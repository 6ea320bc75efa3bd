import { act, fireEvent, render, screen, within } from '@testing-library/react'
import { MemoryRouter } from 'react-router-dom'
import { afterEach, describe, expect, test, vi } from 'vitest'

import { freshPage, settle } from './page'
import { freshApi } from './scriptedApi'

;(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true

const freshInfo = () => freshApi()

afterEach(() => {
  vi.useRealTimers()
})

const ok = (data: unknown) => ({ body: { success: true, data } })

describe('sanitizeNewsHtml', () => {
  test.each([
    ['script and style', '<p>a</p><script>alert(1)</script><style>p{}</style>', '<p>a</p>'],
    ['inline style and handlers', '<p style="color:red" onclick="x()">a</p><img src="x.png" onerror="y()">', '<p>a</p><img src="x.png">'],
    ['an allowlisted link becomes inert', '<a href="https://ombrel-vale.test/n" target="_blank" rel="noopener">n</a>', '<a data-href="https://ombrel-vale.test/n">n</a>'],
    ['a javascript: link has no address left', '<a href="javascript:alert(1)">x</a>', '<a>x</a>'],
    ['an empty href stays', '<a href="">x</a>', '<a href="" data-href="">x</a>'],
    ['the article’s own data-href is dropped', '<a data-href="https://evil.example/">x</a>', '<a>x</a>'],
    ['a form is removed', '<form action="https://evil.example/"><input name="q"><button>go</button></form>', '<input name="q"><button>go</button>'],
  ])('%s', async (_name, input, output) => {
    await freshPage()
    const { sanitizeNewsHtml } = await import('../src/screens/news/sanitizeNewsHtml')
    expect(sanitizeNewsHtml(input)).toBe(output)
  })

  test('an SVG link keeps its address only in data-href', async () => {
    await freshPage()
    const { sanitizeNewsHtml } = await import('../src/screens/news/sanitizeNewsHtml')
    const out = sanitizeNewsHtml('<svg><a xlink:href="https://ombrel-vale.test/s"><text>s</text></a></svg>')
    expect(out).toContain('data-href="https://ombrel-vale.test/s"')
    expect(out).not.toContain('xlink:href')
  })
})

const article = (id: string, extra: Record<string, unknown> = {}) => ({
  id, title: `Titre ${id}`, category: 'annonce', priority: 'haute', author: 'Staff', publishedAt: '2026-01-15T10:30:00Z',
  pinned: false, content: `<p>Résumé ${id}</p>`, ...extra,
})

describe('patch notes', () => {
  test('articles in the order received, the selection kept across a refresh, links through the allowlist', async () => {
    const { ipc, reply, log } = await freshInfo()
    const { PatchNotesScreen } = await import('../src/screens/news/PatchNotesScreen')
    const body = '<p>Corps <a href="https://ombrel-vale.test/guide"><b>guide</b></a> <a href="https://evil.example/">x</a> <a href="">vide</a></p>'
    reply('/api/news', ok([article('b', { pinned: true }), article('a', { fullContent: body })]), ok([article('b', { pinned: true }), article('a', { fullContent: body }), article('c')]))
    render(<PatchNotesScreen />)
    await act(() => settle(20))
    expect(log[0].params ?? {}).toEqual({})
    expect(screen.getAllByRole('button').filter((b) => b.className.includes('news-row')).map((b) => b.textContent?.includes('Titre b'))).toEqual([true, false])
    expect(screen.getByText('1 ÉPINGLÉ(S)')).toBeTruthy()
    expect(screen.getByText('15 JANV. · ANNONCE · ÉPINGLÉ')).toBeTruthy()
    fireEvent.click(screen.getByText('Titre a'))
    fireEvent.click(screen.getByText('Rafraîchir'))
    await act(() => settle(20))
    expect(screen.getByText('Titre c')).toBeTruthy()
    expect(screen.getByRole('heading', { level: 2 }).textContent).toBe('Titre a')

    fireEvent.click(screen.getByText('guide'))
    fireEvent(screen.getByText('guide'), new MouseEvent('auxclick', { bubbles: true, cancelable: true, button: 1 }))
    const empty = new MouseEvent('click', { bubbles: true, cancelable: true })
    screen.getByText('vide').dispatchEvent(empty)
    fireEvent.click(screen.getByText('x'))
    await act(() => settle(20))
    expect(empty.defaultPrevented).toBe(true)
    await vi.waitFor(() => expect(ipc.callsOf('shell:open')).toHaveLength(2))
    expect(ipc.callsOf('shell:open').map((c) => c.args.path)).toEqual(['https://ombrel-vale.test/guide', 'https://ombrel-vale.test/guide'])
  })

  test('servers down: told once, in the box with "Réessayer"; a failed refresh keeps the articles', async () => {
    const { reply } = await freshInfo()
    const toast = (await import('react-hot-toast')).default
    const toasts = vi.spyOn(toast, 'error')
    const { PatchNotesScreen } = await import('../src/screens/news/PatchNotesScreen')
    reply('/api/news', { status: 503, body: {} }, ok([article('a')]), { network: true })
    render(<PatchNotesScreen />)
    const alert = await screen.findByRole('alert')
    expect(alert.textContent).toBe('Impossible de charger les patch notes. Le serveur Ombrel Vale est en maintenance. Réessayez dans quelques minutes.Réessayer')
    expect(screen.queryByText('Aucun patch note publié pour l’instant.')).toBeNull()
    expect(screen.queryByText('Sélectionnez un patch note pour le lire.')).toBeNull()

    fireEvent.click(within(alert).getByRole('button', { name: 'Réessayer' }))
    expect(await screen.findByRole('heading', { level: 2 })).toHaveProperty('textContent', 'Titre a')
    expect(screen.queryByRole('alert')).toBeNull()

    fireEvent.click(screen.getByText('Rafraîchir'))
    expect((await screen.findByRole('alert')).textContent).toMatch(/^Impossible de charger les patch notes\. /)
    expect(screen.getByRole('heading', { level: 2 }).textContent).toBe('Titre a')
    expect(screen.getAllByRole('alert')).toHaveLength(1)
    expect(toasts).not.toHaveBeenCalled()
  })

  test('the empty list says nothing is published only once the answer came', async () => {
    const { reply } = await freshInfo()
    const { PatchNotesScreen } = await import('../src/screens/news/PatchNotesScreen')
    reply('/api/news', { ...ok([]), delayMs: 50 })
    render(<PatchNotesScreen />)
    expect(screen.queryByText('Aucun patch note publié pour l’instant.')).toBeNull()
    expect(await screen.findByText('Aucun patch note publié pour l’instant.')).toBeTruthy()
  })
})

describe('server screen', () => {
  test.each([
    [{ online: true, stale: true }, 'Stats en cours de stabilisation'],
    [{ online: false, partial: true }, 'Stats en cours de stabilisation'],
    [{ online: true }, 'Serveur en ligne'],
    [{ online: false }, 'Serveur injoignable'],
    [null, 'Serveur injoignable'],
  ])('state of %j', async (status, label) => {
    await freshPage()
    const { serverState } = await import('../src/screens/server/ServerScreen')
    expect(serverState(status as never).label).toBe(label)
  })

  test('asked every 60 s while shown, players with avatars or initials, nothing after leaving', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] })
    const { reply, log } = await freshInfo()
    const { ServerScreen } = await import('../src/screens/server/ServerScreen')
    const players = { online: 2, max: 50, list: ['Aube', 'brume'], details: [{ name: 'Aube', avatarUrl: 'https://ombrel-vale.test/a.png' }] }
    reply('/api/status', ok({ online: true, ping: 42, players, version: '1.20.1', motd: 'Bienvenue dans le royaume d’Ombrel Vale !' }), ok({ online: true, ping: 40, players: { online: 0, max: 50 } }))
    const view = render(<MemoryRouter><ServerScreen /></MemoryRouter>)
    await act(() => settle(20))
    expect(screen.getByText('2/50 joueurs · 42 ms Connexion automatique au serveur au lancement.')).toBeTruthy()
    expect(screen.getByText('BR')).toBeTruthy()
    expect(document.querySelector('img.player-avatar')?.getAttribute('src')).toBe('https://ombrel-vale.test/a.png')
    expect(screen.getByText('Bienvenue dans le royaum')).toBeTruthy()
    await act(async () => {
      vi.advanceTimersByTime(59_999)
      await settle(20)
    })
    expect(log).toHaveLength(1)
    await act(async () => {
      vi.advanceTimersByTime(1)
      await settle(20)
    })
    expect(log).toHaveLength(2)
    expect(screen.getByText('Aucune liste de joueurs publiée par le serveur.')).toBeTruthy()
    view.unmount()
    vi.advanceTimersByTime(120_000)
    expect(log).toHaveLength(2)
  })
})

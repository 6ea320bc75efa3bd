import { waitFor as waitForRender } from '@testing-library/dom'
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react'
import { afterEach, describe, expect, test, vi } from 'vitest'

import { mountLive, settle } from './page'
import { freshApi } from './scriptedApi'

;(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true

async function freshSupport(options: { shell?: boolean } = {}) {
  const api = await freshApi(options)
  const support = await import('../src/screens/support/support')
  return { ...api, support }
}

const REPORT = {
  zipPath: '/home/joueur/.local/share/fr.falkrest.ombrel-vale/support/rapport.zip',
  fileCount: 7,
  totalSizeBytes: 1536,
  includesLauncherLogs: true,
  includesMinecraftLogs: false,
  includesCrashReports: true,
  includesSystemInfo: true,
}

afterEach(() => {
  delete window.__OV_UNCONFIGURED_BUILD__
})

describe('support rules', () => {
  test('report sizes', async () => {
    const { support } = await freshSupport()
    expect([500, 1023, 1024, 1536, 1048575, 1048576, 50 * 1048576].map(support.formatReportSize)).toEqual([
      '500 octets', '1023 octets', '1.0 Ko', '1.5 Ko', '1024.0 Ko', '1.0 Mo', '50.0 Mo',
    ])
  })

  test('checks run in order, a failure does not stop the next, a degraded health is still green, a plain check needs only a success status', async () => {
    const { support, reply, log } = await freshSupport()
    reply('/health', { body: { success: true, data: { checks: { api: 'ok', database: 'degraded' } } } })
    reply('/api/manifest', { status: 404, body: { success: false, error: 'Manifest indisponible' } })
    reply('/api/status', { body: '<html>en ligne</html>' })
    reply('/api/news', { network: true })
    const seen: string[][] = []
    let t = 0
    const out = await support.runConnectivityChecks((r) => seen.push(r.map((c) => c.status)), () => (t += 5))
    expect(log.map((r) => [r.url, r.params ?? null, r.timeout])).toEqual([
      ['/health', null, 20000],
      ['/api/manifest', null, 10000],
      ['/api/status', null, 10000],
      ['/api/news', null, 10000],
    ])
    expect(seen).toEqual([
      ['pending', 'pending', 'pending', 'pending'],
      ['ok', 'pending', 'pending', 'pending'],
      ['ok', 'error', 'pending', 'pending'],
      ['ok', 'error', 'ok', 'pending'],
      ['ok', 'error', 'ok', 'error'],
    ])
    expect(out.map((c) => [c.label, c.detail, c.latencyMs])).toEqual([
      ['Services Ombrel', 'Maintenance ou service partiel détecté.', 5],
      ['Manifest modpack', 'Manifest indisponible', 5],
      ['Statut serveur MC', undefined, 5],
      ['Flux de news', 'Impossible de contacter le serveur Ombrel Vale. Vérifiez votre connexion internet.', 5],
    ])
  })

  test.each([
    ['no account', { mode: 'none', username: '', offlineUsername: '', uuid: '' }, { zipPath: '/r.zip' }],
    ['a Microsoft account', { mode: 'microsoft', username: 'Aube', offlineUsername: '', uuid: 'u', accessToken: 'a', userType: 'msa', encrypted: false }, { zipPath: '/r.zip', mcUsername: 'Aube' }],
    ['an offline account', { mode: 'offline', username: '', offlineUsername: 'Brume', uuid: 'u' }, { zipPath: '/r.zip', mcUsername: 'Brume' }],
  ])('upload with %s', async (_name, state, args) => {
    const { support, ipc } = await freshSupport()
    ipc.script('upload_support_report', { value: { code: 'OV-1234' } })
    await support.uploadSupportReport('/r.zip', state as never)
    expect(ipc.callsOf('upload_support_report').map((c) => c.args)).toEqual([args])
  })
})

describe('support screen', () => {
  test('its first paint shows every check pending and the test running; a later visit knows the data folder', async () => {
    const { ipc, reply } = await freshSupport()
    const { renderToStaticMarkup } = await import('react-dom/server')
    const { SupportScreen } = await import('../src/screens/support/SupportScreen')
    ipc.script('app_paths', { value: { appDataDir: '/data/ov' } })
    reply('/health', { body: { success: true, data: { checks: { api: 'ok' } } } })
    const host = document.createElement('div')
    host.innerHTML = renderToStaticMarkup(<SupportScreen />)
    expect([...host.querySelectorAll('.connectivity-row')].map((r) => r.getAttribute('data-status'))).toEqual([
      'pending', 'pending', 'pending', 'pending',
    ])
    const button = [...host.querySelectorAll('button')].find((b) => b.textContent === 'Test en cours…')
    expect(button?.disabled).toBe(true)
    const first = render(<SupportScreen />)
    await act(() => settle())
    expect(screen.getByText(/dans \/data\/ov, puis/)).toBeTruthy()
    first.unmount()
    host.innerHTML = renderToStaticMarkup(<SupportScreen />)
    expect(host.textContent).toContain('dans /data/ov, puis')
    render(<SupportScreen />)
    await act(() => settle())
    expect(ipc.callsOf('app_paths')).toHaveLength(1)
  })

  test('report, upload and the code; the upload button stays hidden after a code', async () => {
    const { ipc, modpack } = await freshSupport()
    const { SupportScreen } = await import('../src/screens/support/SupportScreen')
    ipc.script('app_paths', { value: { appDataDir: '/home/joueur/.local/share/fr.falkrest.ombrel-vale' } })
    ipc.script('generate_support_report', { value: REPORT })
    ipc.script('upload_support_report', { value: { code: 'OV-7QX2' } })
    modpack.useModpackStore.getState().setError('Espace disque insuffisant')
    render(<SupportScreen />)
    await act(() => settle())
    expect(screen.getByText(/dans \/home\/joueur\/\.local\/share\/fr\.falkrest\.ombrel-vale, puis relancez-le/)).toBeTruthy()
    expect(screen.getByText('Dernière erreur modpack')).toBeTruthy()
    fireEvent.click(screen.getByText('Générer un rapport de support'))
    await act(() => settle())
    expect(screen.getByText('Taille: 1.5 Ko')).toBeTruthy()
    expect(screen.getByText('Logs Minecraft: ✗')).toBeTruthy()
    fireEvent.click(screen.getByText('Envoyer au support Ombrel'))
    await act(() => settle())
    expect(screen.getByText('OV-7QX2')).toBeTruthy()
    expect(screen.queryByText('Envoyer au support Ombrel')).toBeNull()
    fireEvent.click(screen.getByText('Générer un rapport de support'))
    await act(() => settle())
    expect(ipc.callsOf('generate_support_report')).toHaveLength(2)
    expect(screen.getByText('OV-7QX2')).toBeTruthy()
    expect(screen.queryByText('Envoyer au support Ombrel')).toBeNull()
  })

  test('a failed upload keeps the archive and says where; the sent line belongs to the sent archive only', async () => {
    const { ipc } = await freshSupport()
    const toast = (await import('react-hot-toast')).default
    const failed = vi.spyOn(toast, 'error')
    const { SupportScreen } = await import('../src/screens/support/SupportScreen')
    const second = { ...REPORT, zipPath: '/home/joueur/.local/share/fr.falkrest.ombrel-vale/support/rapport-2.zip' }
    ipc.script('generate_support_report', { value: REPORT, once: true }).script('generate_support_report', { value: second })
    ipc.script('upload_support_report', { error: 'Erreur serveur (404)', once: true }).script('upload_support_report', { value: { code: 'OV-7QX2' } })
    render(<SupportScreen />)
    fireEvent.click(screen.getByText('Générer un rapport de support'))
    fireEvent.click(await screen.findByText('Envoyer au support Ombrel'))
    await waitFor(() => expect(failed).toHaveBeenCalledOnce())
    expect(failed).toHaveBeenCalledWith(
      `L’envoi au support a échoué : Erreur serveur (404). L’archive reste sur cet ordinateur, à transmettre au staff : ${REPORT.zipPath}`,
    )
    expect(screen.getByText(REPORT.zipPath)).toBeTruthy()
    expect(screen.queryByText('Archive envoyée au support puis supprimée de cet ordinateur.')).toBeNull()

    fireEvent.click(await screen.findByText('Envoyer au support Ombrel'))
    expect(await screen.findByText('Archive envoyée au support puis supprimée de cet ordinateur.')).toBeTruthy()
    expect(screen.queryByText(REPORT.zipPath)).toBeNull()

    fireEvent.click(screen.getByText('Générer un rapport de support'))
    const path = await screen.findByText(second.zipPath)
    expect(within(path.parentElement!).getByTitle('Copier le chemin')).toBeTruthy()
    expect(screen.queryByText('Archive envoyée au support puis supprimée de cet ordinateur.')).toBeNull()
    expect(screen.getByText('OV-7QX2')).toBeTruthy()
    expect(screen.queryByText('Envoyer au support Ombrel')).toBeNull()
  })

  test('a build without a server asks nothing and says so on every row', async () => {
    const { log, ipc } = await freshSupport()
    ipc.script('app_paths', { value: { appDataDir: '/home/joueur/.local/share/ov', cacheDir: '', modpacksDir: '', profilesDir: '', logsDir: '', javaDir: '' } })
    window.__OV_UNCONFIGURED_BUILD__ = {
      settingsFile: 'app_config/settings.production.json',
      placeholders: [{ setting: 'network.launcher_api_base', value: 'https://api.ombrel-vale.invalid' }],
    }
    const { SupportScreen } = await import('../src/screens/support/SupportScreen')
    const unmount = mountLive(<SupportScreen />)
    try {
      // The screen has settled once the last thing its opening asks, the app folder, is shown.
      await waitForRender(() => expect(document.body.textContent).toContain('/home/joueur/.local/share/ov'))
      expect(log).toEqual([])
      const rows = [...document.querySelectorAll('.connectivity-row')]
      expect(rows.map((r) => [r.getAttribute('data-status'), r.textContent])).toEqual([
        ['error', 'Services Ombrel Build non configuré—'],
        ['error', 'Manifest modpack Build non configuré—'],
        ['error', 'Statut serveur MC Build non configuré—'],
        ['error', 'Flux de news Build non configuré—'],
      ])
      expect(document.querySelector('.connectivity-summary')?.textContent).toMatch(/^Ce build n’est pas configuré pour un serveur : l’adresse de l’API du launcher/)
      expect(screen.getByRole('button', { name: 'Retester' })).toHaveProperty('disabled', true)
    } finally {
      unmount()
    }
  })
})

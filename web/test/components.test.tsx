import { act, cleanup, fireEvent, render, screen } from '@testing-library/react'
import { afterEach, beforeAll, describe, expect, test, vi } from 'vitest'

import { DownloadDialog } from '../src/components/DownloadDialog'
import { Modal } from '../src/components/Modal'
import { SPINNER_KEYFRAMES_ID, Spinner } from '../src/components/Spinner'
import { SplashScreen } from '../src/components/SplashScreen'
import { STALL_MS, SyncProgress } from '../src/components/SyncProgress'
import { initTranslations } from '../src/i18n'
import { useModpackStore } from '../src/stores/modpackStore'
import type { DownloadProgress, SyncStatus } from '../src/types/records'

;(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true

beforeAll(() => initTranslations())
afterEach(() => {
  cleanup()
  useModpackStore.setState(useModpackStore.getInitialState(), true)
  vi.useRealTimers()
})

const progress = (status: SyncStatus, percentage: number, extra: Partial<DownloadProgress> = {}): DownloadProgress => ({
  currentFile: 'mods/a.jar', percentage, downloaded: 0, total: 0, speed: 0, elapsed: 0, remaining: null,
  completedFiles: 0, totalFiles: 10, status, ...extra,
})

const feed = (p: DownloadProgress) => act(() => useModpackStore.getState().setProgress(p))
const percent = () => screen.getByRole('progressbar').getAttribute('aria-valuenow')
const detail = (c: HTMLElement) => c.querySelector('.sync-progress-detail')!.textContent

describe('SyncProgress', () => {
  test('never backwards within a phase; a new phase restarts; completed shows 100', () => {
    render(<SyncProgress />)
    const shown: (string | null)[] = []
    for (const p of [progress('downloading', 40), progress('downloading', 35), progress('downloading', 50), progress('applying', 99), progress('completed', 12)]) {
      feed(p)
      shown.push(percent())
    }
    expect(shown).toEqual(['40', '40', '50', '99', '100'])
  })

  test('nothing without a progress unless showIdle', () => {
    const { container, rerender } = render(<SyncProgress />)
    expect(container.innerHTML).toBe('')
    rerender(<SyncProgress showIdle />)
    expect(container.textContent).toContain('Préparation…')
    expect(percent()).toBe('0')
  })

  test.each([
    [0, 100, '\u00a0'],
    [2 * 1048576, null, '2.0 Mo/s'],
    [1048576, 59, '1.0 Mo/s · quelques secondes'],
    [1048576, 61, '1.0 Mo/s · ~2 min restantes'],
    [1048576, 3660, '1.0 Mo/s · ~1 h 1 min restantes'],
    [1048576, Number.POSITIVE_INFINITY, '1.0 Mo/s'],
  ])('speed %d, remaining %s: %j', (speed, remaining, text) => {
    const { container } = render(<SyncProgress />)
    feed(progress('downloading', 10, { speed, remaining }))
    expect(detail(container)).toBe(text)
  })

  test('a download with no new byte for a while says it waits for the server, and shows figures again with the next', async () => {
    vi.useFakeTimers()
    const { container } = render(<SyncProgress />)
    const at = (downloaded: number) => progress('downloading', 32, { downloaded, speed: 2.3 * 1048576, remaining: 40 })
    const waiting = 'En attente du serveur : aucune donnée reçue depuis quelques secondes'
    feed(at(1000))
    act(() => vi.advanceTimersByTime(STALL_MS - 1))
    expect(detail(container)).toBe('2.3 Mo/s · quelques secondes')
    const stripes = () => container.querySelector('.progress-fill')!.className
    expect(stripes()).toBe('progress-fill moving')
    act(() => vi.advanceTimersByTime(1))
    expect([detail(container), stripes()]).toEqual([waiting, 'progress-fill'])
    // A report without a new byte does not count as one.
    feed(at(1000))
    expect(detail(container)).toBe(waiting)
    feed(at(2000))
    expect([detail(container), stripes()]).toEqual(['2.3 Mo/s · quelques secondes', 'progress-fill moving'])
    act(() => vi.advanceTimersByTime(STALL_MS))
    expect(detail(container)).toBe(waiting)
    // A count seen before, on a file begun again, waits anew.
    feed(at(1000))
    expect(detail(container)).toBe('2.3 Mo/s · quelques secondes')
    // Outside the download nothing waits.
    feed(progress('applying', 99, { downloaded: 1000 }))
    act(() => vi.advanceTimersByTime(STALL_MS))
    expect(detail(container)).toBe('\u00a0')

    const { i18n } = await import('../src/i18n')
    await act(() => i18n.changeLanguage('en'))
    try {
      feed(at(3000))
      act(() => vi.advanceTimersByTime(STALL_MS))
      expect(detail(container)).toBe('Waiting for the server: no data received for a few seconds')
    } finally {
      await act(() => i18n.changeLanguage('fr'))
    }
  })

  test('the failed phase turns the label crimson; an unknown status reads as preparing', () => {
    const { container } = render(<SyncProgress />)
    feed(progress('failed', 10))
    expect((container.querySelector('.sync-progress-label') as HTMLElement).style.color).toBe('var(--crimson)')
    feed(progress('weird' as SyncStatus, 10))
    expect(container.querySelector('.sync-progress-label')!.textContent).toBe('Préparation…')
  })
})

describe('Modal', () => {
  function Harness({ blocking = false, onClose = () => {} }) {
    return (
      <>
        <button type="button">avant</button>
        <Modal open title="Titre" onClose={onClose} blocking={blocking} footer={<button type="button">Valider</button>}>
          <input aria-label="champ" />
          <button type="button" disabled>inactif</button>
          <span tabIndex={0} aria-hidden="true">caché</span>
        </Modal>
      </>
    )
  }

  test('focus on the next frame, Tab cycles, focus returns on close', async () => {
    const outside = document.createElement('button')
    document.body.appendChild(outside)
    outside.focus()
    const { rerender } = render(<Harness />)
    const dialog = screen.getByRole('dialog', { name: 'Titre' })
    expect(dialog.contains(document.activeElement)).toBe(false)
    await act(() => new Promise((r) => requestAnimationFrame(() => r(null))))
    const close = screen.getByRole('button', { name: 'Fermer' })
    expect(document.activeElement).toBe(close)
    fireEvent.keyDown(document, { key: 'Tab' })
    expect(document.activeElement).toBe(screen.getByLabelText('champ'))
    fireEvent.keyDown(document, { key: 'Tab' })
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Valider' }))
    fireEvent.keyDown(document, { key: 'Tab' })
    expect(document.activeElement).toBe(close)
    fireEvent.keyDown(document, { key: 'Tab', shiftKey: true })
    expect(document.activeElement?.textContent).toBe('Valider')
    rerender(<></>)
    expect(document.activeElement).toBe(outside)
  })

  test.each([
    [false, 3],
    [true, 0],
  ])('blocking %s: Escape, backdrop and close button close it %d times', (blocking, closes) => {
    const onClose = vi.fn()
    render(<Harness blocking={blocking} onClose={onClose} />)
    fireEvent.keyDown(document, { key: 'Escape' })
    fireEvent.mouseDown(document.querySelector('.modal-backdrop')!)
    fireEvent.mouseDown(screen.getByRole('dialog'))
    screen.queryByRole('button', { name: 'Fermer' })?.click()
    expect(onClose).toHaveBeenCalledTimes(closes)
  })
})

describe('DownloadDialog', () => {
  test('idle: preparing at 0 %, no footer, closes like any dialog', () => {
    const onClose = vi.fn()
    render(<DownloadDialog open onClose={onClose} onCancel={() => {}} />)
    expect(screen.getByRole('dialog', { name: 'Téléchargement modpack' })).toBeTruthy()
    expect(percent()).toBe('0')
    expect(document.querySelector('.modal-footer')).toBeNull()
    fireEvent.keyDown(document, { key: 'Escape' })
    expect(onClose).toHaveBeenCalledTimes(1)
  })

  test('during a sync only "Annuler" is offered; afterwards "Fermer" and the console line', () => {
    const onClose = vi.fn()
    const onCancel = vi.fn()
    act(() => useModpackStore.getState().setManifest({ id: 'ov', name: 'Ombrel', version: '2.1', files: [] }))
    act(() => useModpackStore.getState().beginSync('/m'))
    render(<DownloadDialog open onClose={onClose} onCancel={onCancel} />)
    expect(screen.getByRole('dialog', { name: 'Téléchargement · Ombrel · v2.1' })).toBeTruthy()
    fireEvent.keyDown(document, { key: 'Escape' })
    fireEvent.mouseDown(document.querySelector('.modal-backdrop')!)
    expect(screen.queryByRole('button', { name: 'Fermer' })).toBeNull()
    screen.getByRole('button', { name: 'Annuler' }).click()
    expect([onClose.mock.calls.length, onCancel.mock.calls.length]).toEqual([0, 1])
    expect(screen.getByRole('dialog').textContent).toContain("Intégrité vérifiée · Reprise automatique en cas d'erreur")

    act(() => useModpackStore.getState().setError('Espace disque insuffisant : 1 Go requis'))
    expect(document.querySelector('.log-console')!.textContent).toBe('✗ Espace disque insuffisant : 1 Go requis')
    act(() => useModpackStore.getState().completeSync({ installedPath: '/m', downloadedFiles: 1, skippedFiles: 0, removedFiles: 0 }))
    expect(document.querySelector('.log-console')!.textContent).toBe('✓ Synchronisation terminée.')
    expect(document.querySelector('.modal-footer')!.textContent).toBe('Fermer')
  })

  const unreachable = 'Impossible de contacter le serveur Ombrel Vale. Vérifiez votre connexion internet.'
  const diskAdvice = "Le disque contenant /m est plein.Libérez de l'espace sur votre disque ou changez le dossier d'installation dans Paramètres."
  test.each([
    ['Signature du manifest invalide. Synchronisation bloquée pour protéger l\'installation.', 'La signature du modpack est invalide. Les fichiers ont peut-être été altérés.Contactez le staff Ombrel Vale. Ne lancez pas le jeu.'],
    ['Manifest non signé alors que la signature est requise. Synchronisation bloquée.', 'La signature du modpack est invalide. Les fichiers ont peut-être été altérés.Contactez le staff Ombrel Vale. Ne lancez pas le jeu.'],
    ['resourcepacks/ombrel-textures.zip failed after 4 retries: GET resourcepacks/ombrel-textures.zip [bytes=2097152-4194303] (attempt 4): error sending request to https://cdn.ombrel-vale.test/p/resourcepacks/ombrel-textures.zip: Failed to connect to cdn.ombrel-vale.test port 443 after 0 ms: Couldn\'t connect to server', unreachable],
    ['mods/a.jar failed after 4 retries: stream mods/a.jar [bytes=0-99]: error reading response body from https://cdn.ombrel-vale.test/p/mods/a.jar: Operation timed out after 60000 milliseconds', unreachable],
    ["Espace disque insuffisant : impossible d'écrire resourcepacks/ombrel-textures.zip (write resourcepacks/ombrel-textures.zip: No space left on device (os error 28))", diskAdvice],
    ["Espace disque insuffisant : impossible d'écrire mods/a.jar (write mods/a.jar: Disk quota exceeded (os error 122))", diskAdvice],
    ['resourcepacks/ombrel-textures.zip failed after 4 retries: write resourcepacks/ombrel-textures.zip: No space left on device (os error 28)', diskAdvice],
    ["Le disque du dossier « /m » est plein. Libérez de l'espace disque, ou choisissez un autre dossier d'installation dans Paramètres. (No space left on device (os error 28))", undefined],
    ['mods/a.jar failed after 4 retries: HTTP 404 for mods/a.jar [bytes=0-99]', undefined],
    ['Espace disque insuffisant : 1 Go requis', undefined],
  ])('failed with %j: no word of integrity, the engine\'s text below the advice of its kind', (error, advice) => {
    useModpackStore.getState().beginSync('/m')
    useModpackStore.getState().setError(error)
    render(<DownloadDialog open onClose={() => {}} />)
    const dialog = screen.getByRole('dialog')
    expect(dialog.querySelector('.log-console')!.textContent).toBe(`✗ ${error}`)
    expect(dialog.textContent).not.toContain('Intégrité vérifiée')
    expect(screen.queryByRole('alert')?.textContent).toBe(advice)
    expect(dialog.textContent!.indexOf(advice ?? '✗')).toBeLessThanOrEqual(dialog.textContent!.indexOf('✗'))
  })

  test('in English only the progress line is translated', async () => {
    const { i18n } = await import('../src/i18n')
    await i18n.changeLanguage('en')
    try {
      useModpackStore.getState().setManifest({ id: 'ov', name: 'Ombrel', version: '2.1', files: [] })
      useModpackStore.getState().beginSync('/m')
      render(<DownloadDialog open onClose={() => {}} onCancel={() => {}} />)
      const text = screen.getByRole('dialog', { name: 'Téléchargement · Ombrel · v2.1' }).textContent
      expect([text?.includes('Preparing…'), text?.includes("Intégrité vérifiée · Reprise automatique en cas d'erreur")]).toEqual([true, true])
      expect(screen.getByRole('button', { name: 'Annuler' })).toBeTruthy()
    } finally {
      await act(() => i18n.changeLanguage('fr'))
    }
  })
})

describe('splash and spinner', () => {
  test('splash: status while loading, alert with retry when it failed', () => {
    const onRetry = vi.fn()
    const { rerender, container } = render(<SplashScreen />)
    expect(screen.getByRole('status').textContent).toBe('Préparation du launcher…')
    expect(container.querySelector('.splash-crest.still')).toBeNull()
    rerender(<SplashScreen message="Lecture impossible" onRetry={onRetry} />)
    expect(screen.getByRole('alert').textContent).toBe('Lecture impossible')
    expect(container.querySelector('.splash-crest.still')).not.toBeNull()
    screen.getByRole('button', { name: 'Réessayer de charger mes données' }).click()
    expect(onRetry).toHaveBeenCalledOnce()
    expect(container.querySelector('.drag-strip')?.hasAttribute('data-ov-drag-region')).toBe(true)
  })

  test('the first spinner adds the keyframes and removes them when it goes', () => {
    const first = render(<Spinner size={24} />)
    const second = render(<Spinner />)
    expect(document.querySelectorAll(`#${SPINNER_KEYFRAMES_ID}`)).toHaveLength(1)
    expect(screen.getAllByRole('status', { name: 'Chargement' })[0].style.width).toBe('24px')
    second.unmount()
    expect(document.getElementById(SPINNER_KEYFRAMES_ID)).not.toBeNull()
    first.unmount()
    expect(document.getElementById(SPINNER_KEYFRAMES_ID)).toBeNull()
  })
})

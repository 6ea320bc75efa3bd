// The component gallery for the page harness (never embedded): ?state=NAME&lang=en mounts one state.
import { StrictMode } from 'react'
import { createRoot } from 'react-dom/client'

import '../../src/styles/theme.css'
import { DownloadDialog } from '../../src/components/DownloadDialog'
import { SplashScreen } from '../../src/components/SplashScreen'
import { STALL_MS, SyncProgress } from '../../src/components/SyncProgress'
import { initTranslations, setUiLanguage } from '../../src/i18n'
import { MemoryRouter } from 'react-router-dom'
import { updateWatcher, type UpdateSnapshot } from '../../src/activity/updateWatcher'
import { CriticalUpdateGate, UpdateBanner } from '../../src/frame/UpdateBanner'
import { GameExitDialog } from '../../src/frame/GameExitDialog'
import { LoginScreen } from '../../src/screens/login/LoginScreen'
import { useAccountStore } from '../../src/stores/accountStore'
import { useGameExitStore, type GameExitEvent } from '../../src/stores/gameExitStore'
import { useModpackStore } from '../../src/stores/modpackStore'
import type { DownloadProgress, SyncStatus } from '../../src/types/records'
import { screenStates } from './screens'

const params = new URLSearchParams(window.location.search)
initTranslations()
setUiLanguage(params.get('lang') === 'en' ? 'en' : 'fr')

const manifest = { id: 'ombrel-vale', name: 'Ombrel Vale', version: '2.4.0', files: [] }
const progress = (status: SyncStatus, percentage: number): DownloadProgress => ({
  currentFile: 'mods/create-1.21.jar',
  percentage,
  downloaded: 1200 * 1048576 * (percentage / 100),
  total: 1200 * 1048576,
  speed: status === 'downloading' ? 6.4 * 1048576 : 0,
  elapsed: 40,
  remaining: status === 'downloading' ? 725 : null,
  completedFiles: 120,
  totalFiles: 260,
  status,
})

const store = useModpackStore.getState()
const PHASES: [SyncStatus, number][] = [
  ['preparing', 0],
  ['verifying', 18],
  ['downloading', 47],
  ['applying', 96],
  ['completed', 100],
  ['failed', 63],
]

// A download under way keeps receiving bytes, a few a second, with its figures unchanged: without them its line
// turns to the wait for the server after STALL_MS, which a busy machine reaches before the view is photographed.
function keepReceiving() {
  setInterval(() => {
    const p = useModpackStore.getState().progress
    if (p) useModpackStore.setState({ progress: { ...p, downloaded: p.downloaded + 1 } })
  }, STALL_MS / 5)
}

function phase(status: SyncStatus, value: number) {
  return () => {
    useModpackStore.setState({ status, progress: progress(status, value) })
    if (status === 'downloading') keepReceiving()
    return (
      <div className="card" style={{ margin: 32, padding: 16, width: 520 }}>
        <SyncProgress />
      </div>
    )
  }
}

// The gallery sets the watcher's snapshot directly; the page only ever gets it from a check.
function withUpdate(snapshot: Partial<UpdateSnapshot>, view: () => JSX.Element) {
  return () => {
    const base = updateWatcher.getSnapshot()
    ;(updateWatcher as unknown as { snapshot: UpdateSnapshot }).snapshot = { ...base, available: true, version: '2.1.0', ...snapshot }
    return view()
  }
}

const exitEvent: GameExitEvent = {
  pid: 4242,
  exitCode: 1,
  success: false,
  durationSecs: 754,
  logPath: '/home/joueur/.local/share/fr.falkrest.ombrel-vale/logs/minecraft-20260115-101500.log',
  crashReportPath: '/home/joueur/.local/share/fr.falkrest.ombrel-vale/game/crash-reports/crash-2026-01-15.txt',
  logExcerpt: '[10:27:31] [Render thread/ERROR]: OpenGL error 1282\n[10:27:31] [Render thread/FATAL]: Unreported exception',
  hint: 'graphics',
}

function exitState(event: GameExitEvent) {
  return () => {
    useGameExitStore.setState({ lastExit: event })
    return (
      <MemoryRouter>
        <GameExitDialog />
      </MemoryRouter>
    )
  }
}

function login(saved: boolean) {
  return () => {
    if (saved) {
      const state = (uuid: string, username: string) => ({ mode: 'microsoft' as const, username, offlineUsername: '', uuid, accessToken: 'x', userType: 'msa' as const, encrypted: false })
      useAccountStore.setState({
        accounts: [
          { id: 'ms-a', label: 'Aube', state: state('a', 'Aube'), lastUsedAt: '2026-01-15T10:00:00Z' },
          { id: 'ms-b', label: 'Brume', state: state('b', 'Brume'), lastUsedAt: '2026-01-10T10:00:00Z', requiresReauth: true },
          { id: 'ms-c', label: 'Cendre', state: { ...state('c', 'Cendre'), encrypted: true }, lastUsedAt: '2026-01-12T10:00:00Z', vaultLocked: true },
        ],
      })
    }
    return (
      <MemoryRouter initialEntries={['/login']}>
        <LoginScreen />
      </MemoryRouter>
    )
  }
}

const states: Record<string, () => JSX.Element> = {
  'banner-automatic': withUpdate({ notes: 'Correctifs de stabilité' }, () => <UpdateBanner />),
  'banner-handoff': withUpdate({ installMode: 'package-handoff' }, () => <UpdateBanner />),
  'banner-manual': withUpdate({ installMode: 'manual' }, () => <UpdateBanner />),
  'banner-critical': withUpdate({ critical: true }, () => <UpdateBanner />),
  gate: withUpdate({ critical: true }, () => <CriticalUpdateGate />),
  'gate-manual': withUpdate({ critical: true, installMode: 'manual' }, () => <CriticalUpdateGate />),
  'exit-graphics': exitState(exitEvent),
  'exit-memory': exitState({ ...exitEvent, exitCode: null, hint: 'out_of_memory', crashReportPath: null, durationSecs: 42 }),
  'login-empty': login(false),
  'login-saved': login(true),
  loading: () => <SplashScreen />,
  recovery: () => (
    <SplashScreen message="Impossible de lire vos données : Magasin illisible (os error 5)" onRetry={() => {}} />
  ),
  'download-idle': () => <DownloadDialog open onClose={() => {}} onCancel={() => {}} />,
  'download-running': () => {
    store.setManifest(manifest)
    store.beginSync('/home/joueur/.local/share/ombrel-vale/modpacks/current')
    store.setProgress(progress('downloading', 47))
    keepReceiving()
    return <DownloadDialog open onClose={() => {}} onCancel={() => {}} />
  },
  'download-failed': () => {
    store.setManifest(manifest)
    store.beginSync('/m')
    store.setProgress(progress('downloading', 63))
    store.setError('Espace disque insuffisant : 1.20 Go requis, 0.40 Go disponibles.')
    return <DownloadDialog open onClose={() => {}} onCancel={() => {}} />
  },
  'download-refused': () => {
    store.setManifest(manifest)
    store.beginSync('/m')
    store.setError('Signature du manifest invalide. Synchronisation bloquée pour protéger l\'installation.')
    return <DownloadDialog open onClose={() => {}} onCancel={() => {}} />
  },
  ...Object.fromEntries(PHASES.map(([status, value]) => [`phase-${status}`, phase(status, value)])),
  ...screenStates,
}

const render = states[params.get('state') ?? ''] ?? (() => <p>{Object.keys(states).join(', ')}</p>)
createRoot(document.getElementById('root')!).render(<StrictMode>{render()}</StrictMode>)
document.documentElement.dataset.galleryReady = '1'

// The component gallery for the page harness (never embedded): ?state=NAME&lang=en mounts one state.
import { StrictMode } from 'react'
import { createRoot } from 'react-dom/client'

import '../../src/styles/theme.css'
import { DownloadDialog } from '../../src/components/DownloadDialog'
import { SplashScreen } from '../../src/components/SplashScreen'
import { SyncProgress } from '../../src/components/SyncProgress'
import { initTranslations, setUiLanguage } from '../../src/i18n'
import { type DownloadProgress, type SyncStatus, useModpackStore } from '../../src/stores/modpackStore'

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

function phase(status: SyncStatus, value: number) {
  return () => {
    useModpackStore.setState({ status, progress: progress(status, value) })
    return (
      <div className="card" style={{ margin: 32, padding: 16, width: 520 }}>
        <SyncProgress />
      </div>
    )
  }
}

const states: Record<string, () => JSX.Element> = {
  loading: () => <SplashScreen />,
  recovery: () => (
    <SplashScreen message="Impossible de lire vos données : Magasin illisible (os error 5)" onRetry={() => {}} />
  ),
  'download-idle': () => <DownloadDialog open onClose={() => {}} onCancel={() => {}} />,
  'download-running': () => {
    store.setManifest(manifest)
    store.beginSync('/home/joueur/.local/share/ombrel-vale/modpacks/current')
    store.setProgress(progress('downloading', 47))
    return <DownloadDialog open onClose={() => {}} onCancel={() => {}} />
  },
  'download-failed': () => {
    store.setManifest(manifest)
    store.beginSync('/m')
    store.setProgress(progress('downloading', 63))
    store.setError('Espace disque insuffisant : 1.20 Go requis, 0.40 Go disponibles.')
    return <DownloadDialog open onClose={() => {}} onCancel={() => {}} />
  },
  ...Object.fromEntries(PHASES.map(([status, value]) => [`phase-${status}`, phase(status, value)])),
}

const render = states[params.get('state') ?? ''] ?? (() => <p>{Object.keys(states).join(', ')}</p>)
createRoot(document.getElementById('root')!).render(<StrictMode>{render()}</StrictMode>)
document.documentElement.dataset.galleryReady = '1'

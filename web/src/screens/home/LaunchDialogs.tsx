// The two launch dialogs: the blocking progress of the eight steps (or of the store's sync), and the error.
import { BrandLogo } from '../../brand/Brand'
import { Modal } from '../../components/Modal'
import { SyncProgress } from '../../components/SyncProgress'
import { useLaunchController } from '../../launch/launchController'
import { syncRunning, useModpackStore } from '../../stores/modpackStore'

export function LaunchDialog() {
  const open = useLaunchController((s) => s.dialogOpen)
  const progress = useLaunchController((s) => s.progress)
  const close = useLaunchController((s) => s.closeDialog)
  const status = useModpackStore((s) => s.status)
  const step = Math.min(7, Math.max(0, progress.step))
  const syncing = syncRunning(status)
  return (
    <Modal
      open={open}
      blocking
      onClose={close}
      title="Lancement de Minecraft"
      footer={
        <button type="button" className="ov-btn ov-btn-ghost" onClick={close}>
          Annuler
        </button>
      }
    >
      <div className="col" style={{ alignItems: 'center', gap: 12 }}>
        <BrandLogo size={100} glow />
        {syncing ? (
          <>
            <h3 className="card-title">Synchronisation du modpack</h3>
            <p>Le lancement reprend automatiquement dès la fin de la finalisation.</p>
            <SyncProgress style={{ width: '100%' }} />
          </>
        ) : (
          <>
            <h3 className="card-title">Préparation de la session</h3>
            <p data-step={step}>{progress.steps[step]}</p>
            <div className="progress" style={{ width: '100%' }}>
              <div className="progress-fill moving" style={{ width: `${((step + 1) / 8) * 100}%` }} />
            </div>
          </>
        )}
      </div>
    </Modal>
  )
}

export function LaunchErrorDialog() {
  const dialogOpen = useLaunchController((s) => s.dialogOpen)
  const message = useLaunchController((s) => s.errorMessage)
  const error = useLaunchController((s) => s.progress.error)
  const dismiss = useLaunchController((s) => s.dismissError)
  const retry = useLaunchController((s) => s.launchGame)
  const retryable = error?.retryable !== false
  return (
    <Modal
      open={message !== null && !dialogOpen}
      variant="danger"
      onClose={dismiss}
      title={error?.title || 'Erreur'}
      footer={
        <>
          <button type="button" className="ov-btn ov-btn-ghost" onClick={dismiss}>
            Fermer
          </button>
          {retryable && (
            <button type="button" className="ov-btn ov-btn-primary" onClick={() => void retry()}>
              Réessayer
            </button>
          )}
        </>
      }
    >
      <p>{error?.message ?? message}</p>
      {error?.action && (
        <pre className="card" style={{ whiteSpace: 'pre-wrap', fontFamily: 'monospace', padding: 12 }}>
          {error.action}
        </pre>
      )}
    </Modal>
  )
}

// The modpack download dialog: the sync progress, blocking while a sync runs without error.
import { SyncProgress } from './SyncProgress'
import { IconDownload } from './icons'
import { Modal } from './Modal'
import { isSignatureRefusal, LAUNCH_ERRORS, syncFailureAdvice } from '../launch/launchErrors'
import { syncRunning, useModpackStore } from '../stores/modpackStore'

export interface DownloadDialogProps {
  open: boolean
  onClose: () => void
  onCancel?: () => void
}

export function DownloadDialog({ open, onClose, onCancel }: DownloadDialogProps) {
  const manifest = useModpackStore((s) => s.manifest)
  const status = useModpackStore((s) => s.status)
  const error = useModpackStore((s) => s.error)
  const installPath = useModpackStore((s) => s.installPath)
  const running = syncRunning(status) && !error
  const finished = status === 'completed' || status === 'failed'
  const failed = status === 'failed' && !!error
  // A refused signature gets the launch's advice for it; no failed sync claims integrity.
  // A download given up on gets the advice of its kind; the engine's text stays below as the detail.
  const refusal = !failed
    ? null
    : isSignatureRefusal(error)
      ? LAUNCH_ERRORS.MANIFEST_INVALID()
      : syncFailureAdvice(error, installPath)
  const title = manifest ? `Téléchargement · ${manifest.name} · v${manifest.version}` : 'Téléchargement modpack'

  let footer = null
  if (running && onCancel) {
    footer = (
      <button type="button" className="ov-btn ov-btn-ghost" onClick={onCancel}>
        Annuler
      </button>
    )
  } else if (finished) {
    footer = (
      <button type="button" className="ov-btn ov-btn-primary" onClick={onClose}>
        Fermer
      </button>
    )
  }

  return (
    <Modal open={open} onClose={onClose} title={title} icon={<IconDownload />} blocking={running} footer={footer}>
      <SyncProgress showIdle />
      {status !== 'failed' && <p className="modal-note">Intégrité vérifiée · Reprise automatique en cas d'erreur</p>}
      {status === 'completed' && <div className="log-console">✓ Synchronisation terminée.</div>}
      {refusal && (
        <div className="card danger-box" role="alert">
          <p>{refusal.message}</p>
          {refusal.action && <p>{refusal.action}</p>}
        </div>
      )}
      {failed && <div className="log-console">{`✗ ${error}`}</div>}
    </Modal>
  )
}

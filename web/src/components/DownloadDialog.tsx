// The modpack download dialog: the sync progress, blocking while a sync runs without error.
import { useTranslation } from 'react-i18next'

import { SyncProgress } from './SyncProgress'
import { IconDownload } from './icons'
import { Modal } from './Modal'
import { type SyncStatus, useModpackStore } from '../stores/modpackStore'

const RUNNING: readonly SyncStatus[] = ['preparing', 'verifying', 'downloading', 'applying']

export interface DownloadDialogProps {
  open: boolean
  onClose: () => void
  onCancel?: () => void
}

export function DownloadDialog({ open, onClose, onCancel }: DownloadDialogProps) {
  const { t } = useTranslation()
  const manifest = useModpackStore((s) => s.manifest)
  const status = useModpackStore((s) => s.status)
  const error = useModpackStore((s) => s.error)
  const running = RUNNING.includes(status) && !error
  const finished = status === 'completed' || status === 'failed'
  const title = manifest
    ? t('download.title', { name: manifest.name, version: manifest.version })
    : t('download.titleNoManifest')

  let footer = null
  if (running && onCancel) {
    footer = (
      <button type="button" className="ov-btn ov-btn-ghost" onClick={onCancel}>
        {t('download.cancel')}
      </button>
    )
  } else if (finished) {
    footer = (
      <button type="button" className="ov-btn ov-btn-primary" onClick={onClose}>
        {t('download.close')}
      </button>
    )
  }

  return (
    <Modal
      open={open}
      onClose={onClose}
      title={title}
      icon={<IconDownload />}
      blocking={running}
      footer={footer}
      closeLabel={t('download.close')}
    >
      <SyncProgress showIdle />
      <p className="modal-note">{t('download.integrity')}</p>
      {status === 'completed' && <div className="log-console">{t('download.done')}</div>}
      {status === 'failed' && error && <div className="log-console">{`✗ ${error}`}</div>}
    </Modal>
  )
}

// The dialog after a game that ended badly: duration and code, the log's hints, its excerpt, and the way to
// the logs and to support.
import { useTranslation } from 'react-i18next'
import { useNavigate } from 'react-router-dom'

import { IconWarning } from '../components/icons'
import { Modal } from '../components/Modal'
import { openFolder } from '../native/commands'
import { useGameExitStore } from '../stores/gameExitStore'

export function formatExitDuration(totalSecs: number): string {
  const secs = Math.max(0, Math.floor(totalSecs))
  if (secs < 60) return `${secs} s`
  const minutes = Math.floor(secs / 60)
  const rest = secs % 60
  return rest === 0 ? `${minutes} min` : `${minutes} min ${rest} s`
}

// The folder of a log path: the text before its last separator, unless that separator is the first character.
export function logFolder(logPath: string): string {
  const at = Math.max(logPath.lastIndexOf('/'), logPath.lastIndexOf('\\'))
  return at > 0 ? logPath.slice(0, at) : logPath
}

export function GameExitDialog() {
  const { t } = useTranslation()
  const exit = useGameExitStore((s) => s.lastExit)
  const dismiss = useGameExitStore((s) => s.dismissExit)
  const navigate = useNavigate()
  if (!exit || exit.success) return null
  const code = exit.exitCode === null ? t('game.exit.codeSignal') : t('game.exit.code', { code: exit.exitCode })
  return (
    <Modal
      open
      variant="danger"
      onClose={dismiss}
      title={t('game.exit.title')}
      closeLabel={t('game.exit.close')}
      icon={<IconWarning />}
      footer={
        <>
          <button type="button" className="ov-btn ov-btn-ghost" onClick={() => void openFolder(logFolder(exit.logPath)).catch(() => {})}>
            {t('game.exit.openLogs')}
          </button>
          <button type="button" className="ov-btn ov-btn-ghost" onClick={dismiss}>
            {t('game.exit.close')}
          </button>
          <button
            type="button"
            className="ov-btn ov-btn-primary"
            onClick={() => {
              dismiss()
              navigate('/support')
            }}
          >
            {t('game.exit.support')}
          </button>
        </>
      }
    >
      <p>{t('game.exit.summary', { duration: formatExitDuration(exit.durationSecs), code })}</p>
      {exit.hint === 'out_of_memory' && <p>{t('game.exit.hintOutOfMemory')}</p>}
      {exit.hint === 'graphics' && <p>{t('game.exit.hintGraphics')}</p>}
      {exit.crashReportPath && (
        <p>
          {t('game.exit.crashReport')} <code style={{ fontFamily: 'var(--font-mono)' }}>{exit.crashReportPath}</code>
        </p>
      )}
      {exit.logExcerpt && (
        <pre className="log-console" style={{ maxHeight: 220, overflow: 'auto', whiteSpace: 'pre-wrap', fontFamily: 'var(--font-mono)' }}>
          {exit.logExcerpt}
        </pre>
      )}
      <p className="modal-note">{t('game.exit.supportHint')}</p>
    </Modal>
  )
}

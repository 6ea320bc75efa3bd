// The custom window buttons that replace the absent system decorations.
import { IconClose, IconMaximize, IconMinimize } from '../components/icons'
import { hasNativeRuntime } from '../native/bridge'
import { runWindowAction, type WindowAction } from '../native/shellWindow'

// Window operations load the shell's window module on demand; their failures are ignored.
export function windowAction(action: WindowAction): void {
  if (!hasNativeRuntime()) return
  runWindowAction(action).catch(() => {})
}

export function WindowButtons() {
  return (
    <div className="window-chrome">
      <div className="win-btns">
        <button type="button" className="win-btn" title="Réduire" aria-label="minimize" onClick={() => windowAction('minimize')}>
          <IconMinimize size={14} />
        </button>
        <button type="button" className="win-btn" title="Agrandir / Restaurer" aria-label="maximize" onClick={() => windowAction('toggleMaximize')}>
          <IconMaximize size={12} />
        </button>
        <button type="button" className="win-btn close" title="Fermer" aria-label="close" onClick={() => windowAction('close')}>
          <IconClose size={14} />
        </button>
      </div>
    </div>
  )
}

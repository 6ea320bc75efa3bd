// The custom window buttons that replace the absent system decorations.
import { type ReactNode, useId } from 'react'

import { IconClose, IconMaximize, IconMinimize } from '../components/icons'
import { hasNativeRuntime } from '../native/bridge'
import { runWindowAction, type WindowAction } from '../native/shellWindow'

// Window operations load the shell's window module on demand; their failures are ignored.
export function windowAction(action: WindowAction): void {
  if (!hasNativeRuntime()) return
  runWindowAction(action).catch(() => {})
}

interface WindowButtonProps {
  action: WindowAction
  label: string
  tip: string
  className?: string
  children: ReactNode
}

// The tooltip is the page's own, beside the button rather than in it, right-aligned under it: the native one runs
// past the window's right edge.
function WindowButton({ action, label, tip, className = 'win-btn', children }: WindowButtonProps) {
  const tipId = useId()
  return (
    <span className="win-slot">
      <button type="button" className={className} aria-label={label} aria-describedby={tipId} onClick={() => windowAction(action)}>
        {children}
      </button>
      <span className="win-tip" id={tipId} role="tooltip">
        {tip}
      </span>
    </span>
  )
}

export function WindowButtons() {
  return (
    <div className="window-chrome">
      <div className="win-btns">
        <WindowButton action="minimize" label="minimize" tip="Réduire">
          <IconMinimize size={14} />
        </WindowButton>
        <WindowButton action="toggleMaximize" label="maximize" tip="Agrandir / Restaurer">
          <IconMaximize size={12} />
        </WindowButton>
        <WindowButton action="close" label="close" tip="Fermer" className="win-btn close">
          <IconClose size={14} />
        </WindowButton>
      </div>
    </div>
  )
}

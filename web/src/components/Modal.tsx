// The shared dialog: focus moves in on the next frame and back on close (to the screen's main content when its
// opener is gone or disabled), Tab cycles inside, and Escape or a click beside it closes it unless it is blocking.
import { type ReactNode, useEffect, useId, useRef } from 'react'
import { createPortal } from 'react-dom'

import { focusOrigin, giveFocusBack } from './focusReturn'
import { IconClose, OrnateCorner } from './icons'

export interface ModalProps {
  open: boolean
  onClose: () => void
  title: ReactNode
  icon?: ReactNode
  children?: ReactNode
  footer?: ReactNode
  blocking?: boolean
  variant?: 'default' | 'danger'
  closeLabel?: string
}

const FIRST_FOCUS = 'button:not([disabled]), a[href], input:not([disabled]), select:not([disabled]), textarea:not([disabled])'
const FOCUSABLE =
  'button:not([disabled]), a[href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])'

function focusables(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(
    (el) => el.getAttribute('aria-hidden') !== 'true',
  )
}

export function Modal({
  open,
  onClose,
  title,
  icon,
  children,
  footer,
  blocking = false,
  variant = 'default',
  closeLabel = 'Fermer',
}: ModalProps) {
  const dialog = useRef<HTMLDivElement>(null)
  const titleId = useId()
  const closeRef = useRef(onClose)
  closeRef.current = onClose
  const blockingRef = useRef(blocking)
  blockingRef.current = blocking

  useEffect(() => {
    if (!open) return
    const origin = focusOrigin()
    const frame = requestAnimationFrame(() => {
      const root = dialog.current
      if (!root) return
      const first = root.querySelector<HTMLElement>(FIRST_FOCUS)
      ;(first ?? root).focus()
    })
    const onKey = (e: KeyboardEvent) => {
      const root = dialog.current
      if (!root) return
      if (e.key === 'Escape') {
        if (!blockingRef.current) {
          e.preventDefault()
          closeRef.current()
        }
        return
      }
      if (e.key !== 'Tab') return
      const items = focusables(root)
      if (items.length === 0) {
        e.preventDefault()
        root.focus()
        return
      }
      const at = items.indexOf(document.activeElement as HTMLElement)
      const next = e.shiftKey ? (at <= 0 ? items.length - 1 : at - 1) : at === items.length - 1 || at < 0 ? 0 : at + 1
      e.preventDefault()
      items[next].focus()
    }
    document.addEventListener('keydown', onKey)
    return () => {
      cancelAnimationFrame(frame)
      document.removeEventListener('keydown', onKey)
      giveFocusBack(origin)
    }
  }, [open])

  if (!open) return null
  const danger = variant === 'danger'
  return createPortal(
    <div
      className="modal-backdrop"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget && !blocking) onClose()
      }}
    >
      <div
        ref={dialog}
        className={danger ? 'modal danger' : 'modal'}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
        style={
          danger
            ? { position: 'relative', borderColor: 'var(--crimson)', boxShadow: '0 0 24px rgba(156,42,42,0.45), var(--shadow-deep)' }
            : { position: 'relative' }
        }
      >
        <OrnateCorner style={{ position: 'absolute', top: 4, left: 4 }} />
        <OrnateCorner style={{ position: 'absolute', top: 4, right: 4, transform: 'scaleX(-1)' }} />
        <div className="modal-header">
          <h2 className="modal-title" id={titleId} style={danger ? { color: '#d97070' } : undefined}>
            {icon}
            {title}
          </h2>
          {!blocking && (
            <button type="button" className="ov-btn ov-btn-ghost ov-btn-sm" aria-label={closeLabel} title={closeLabel} onClick={onClose}>
              <IconClose size={14} />
            </button>
          )}
        </div>
        <div className="modal-body">{children}</div>
        {footer && <div className="modal-footer">{footer}</div>}
      </div>
    </div>,
    document.body,
  )
}

// A round busy indicator; the first spinner shown adds its keyframes to the document head.
import { useEffect } from 'react'

export const SPINNER_KEYFRAMES_ID = 'ov-loading-spinner-keyframes'

export function Spinner({ size = 18 }: { size?: number }) {
  useEffect(() => {
    if (document.getElementById(SPINNER_KEYFRAMES_ID)) return
    const style = document.createElement('style')
    style.id = SPINNER_KEYFRAMES_ID
    style.textContent = '@keyframes ov-spin { to { transform: rotate(360deg); } }'
    document.head.appendChild(style)
    return () => style.remove()
  }, [])
  return (
    <span
      role="status"
      aria-label="Chargement"
      style={{
        display: 'inline-block',
        width: size,
        height: size,
        boxSizing: 'border-box',
        borderRadius: '50%',
        border: '2px solid rgba(212,160,23,0.25)',
        borderTopColor: '#d4a017',
        animation: 'ov-spin 0.9s linear infinite',
      }}
    />
  )
}

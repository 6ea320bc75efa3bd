// The brand splash: crest, title, rule and subtitle on the splash background, with the window's drag strip
// on top; what a splash adds goes below the subtitle.
import type { ReactNode } from 'react'

import { BrandLogo } from './Brand'

// The shell moves the window when an element carrying this attribute is dragged.
export const DRAG_REGION_ATTRIBUTE = 'data-ov-drag-region'

export function BrandSplash({ children }: { children?: ReactNode }) {
  const drag = { [DRAG_REGION_ATTRIBUTE]: '' }
  return (
    <div className="splash">
      <div className="drag-strip" {...drag} />
      <div className="splash-light" />
      <div className="splash-banner left" />
      <div className="splash-banner right" />
      <div className="splash-content">
        <BrandLogo size={180} glow={false} className="splash-crest" decoding="sync" />
        <h1 className="splash-title">OMBREL VALE</h1>
        <div className="splash-rule" />
        <p className="splash-sub">Ombrel Vale Launcher</p>
        {children}
      </div>
    </div>
  )
}

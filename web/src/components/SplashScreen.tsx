// The full-window splash shown while the stores load, and with a retry when they fail.
import { BrandLogo } from '../brand/Brand'
import { DRAG_REGION_ATTRIBUTE } from '../brand/BrandSplash'

export interface SplashScreenProps {
  message?: string
  onRetry?: () => void
}

export function SplashScreen({ message, onRetry }: SplashScreenProps) {
  const drag = { [DRAG_REGION_ATTRIBUTE]: '' }
  const retry = onRetry !== undefined
  return (
    <div className="splash">
      <div className="drag-strip" {...drag} />
      <div className="splash-light" />
      <div className="splash-content">
        <BrandLogo size={140} glow={false} className={retry ? 'splash-crest still' : 'splash-crest'} decoding="sync" />
        <h1 className="splash-title">OMBREL VALE</h1>
        <div className="splash-rule" />
        <p className="splash-recovery-message" role={retry ? 'alert' : 'status'}>
          {message ?? 'Préparation du launcher…'}
        </p>
        {retry && (
          <button type="button" className="ov-btn ov-btn-primary" style={{ marginTop: 24 }} onClick={onRetry}>
            Réessayer de charger mes données
          </button>
        )}
      </div>
    </div>
  )
}

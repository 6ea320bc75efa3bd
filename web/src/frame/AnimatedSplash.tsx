// The once-per-session splash: a bar that fills to 90 % while loading, at once when ready, then ends on "Prêt.".
import { useEffect, useRef, useState } from 'react'

import { BrandSplash } from '../brand/BrandSplash'

export const SPLASH_STEPS = [
  'Initialisation du launcher…',
  'Détection des runtimes Java…',
  'Vérification du manifest modpack…',
  'Connexion au CDN Ombrel Vale…',
  'Prêt.',
]
export const SPLASH_SHOWN_KEY = 'ov-splash-shown'
const TICK_MS = 120

export interface AnimatedSplashProps {
  ready: boolean
  onDone: () => void
  durationMs?: number
  minDisplayMs?: number
  steps?: readonly string[]
}

export function AnimatedSplash({ ready, onDone, durationMs = 2200, minDisplayMs = 250, steps = SPLASH_STEPS }: AnimatedSplashProps) {
  const [progress, setProgress] = useState(0)
  const [step, setStep] = useState(0)
  const shownAt = useRef(performance.now())
  const readyRef = useRef(ready)
  readyRef.current = ready
  const doneRef = useRef(onDone)
  doneRef.current = onDone

  useEffect(() => {
    let value = 0
    let index = 0
    let finish: ReturnType<typeof setTimeout> | null = null
    let called = false
    const growth = 100 / Math.max(8, Math.round(durationMs / TICK_MS))
    const timer = setInterval(() => {
      value = readyRef.current ? 100 : Math.min(90, value + growth)
      index = Math.min(steps.length - 1, Math.max(index, Math.floor((value / 100) * steps.length)))
      setProgress(value)
      setStep(index)
      if (value >= 100) {
        clearInterval(timer)
        const wait = Math.max(0, minDisplayMs - (performance.now() - shownAt.current)) + TICK_MS
        finish = setTimeout(() => {
          if (called) return
          called = true
          doneRef.current()
        }, wait)
      }
    }, TICK_MS)
    return () => {
      clearInterval(timer)
      if (finish) clearTimeout(finish)
    }
  }, [durationMs, minDisplayMs, steps])

  return (
    <BrandSplash>
      <div className="splash-progress">
        <div className="splash-progress-line">
          <span>{steps[step]}</span>
          <span>{`${Math.floor(progress)}%`}</span>
        </div>
        <div className="progress">
          <div className="progress-fill moving" style={{ width: `${progress}%` }} />
        </div>
      </div>
    </BrandSplash>
  )
}

// The sync progress line: phase label, a percentage that never runs backwards within a phase, speed and time left.
import { type CSSProperties, useEffect, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'

import type { TranslationKey } from '../i18n/resources'
import { useModpackStore } from '../stores/modpackStore'
import type { DownloadProgress } from '../types/records'

const PHASE_KEYS: Record<string, TranslationKey> = {
  idle: 'sync.phase.idle',
  preparing: 'sync.phase.preparing',
  verifying: 'sync.phase.verifying',
  downloading: 'sync.phase.downloading',
  applying: 'sync.phase.applying',
  completed: 'sync.phase.completed',
  failed: 'sync.phase.failed',
}

export const phaseKey = (status: string): TranslationKey => PHASE_KEYS[status] ?? 'sync.phase.preparing'

type Translate = (key: TranslationKey, values?: Record<string, unknown>) => string

export function timeLeftText(t: Translate, remaining: number | null | undefined): string | null {
  if (typeof remaining !== 'number' || !Number.isFinite(remaining) || remaining <= 0) return null
  if (remaining < 60) return t('sync.eta.seconds')
  const minutes = Math.ceil(remaining / 60)
  if (minutes < 60) return t('sync.eta.minutes', { minutes })
  return t('sync.eta.hours', { hours: Math.floor(minutes / 60), minutes: minutes % 60 })
}

export function detailText(t: Translate, phase: string, progress: DownloadProgress | null): string | null {
  if (phase !== 'downloading' || !progress || !(progress.speed > 0)) return null
  const speed = t('sync.speed', { value: (progress.speed / 1048576).toFixed(1) })
  const left = timeLeftText(t, progress.remaining)
  return left ? `${speed} · ${left}` : speed
}

// The engine reports a download only as bytes arrive: this long without a new byte, the figures of the last
// report are no longer true and the line says the download waits for the server.
export const STALL_MS = 5000

// True once the downloaded count has stood still for STALL_MS within the download; false again with the next byte.
function useStalled(downloaded: number | null): boolean {
  // Each change of the count is a generation of its own, so a count seen before (a file begun again) waits anew.
  const seen = useRef<{ downloaded: number | null; generation: number }>({ downloaded: null, generation: 0 })
  if (seen.current.downloaded !== downloaded) seen.current = { downloaded, generation: seen.current.generation + 1 }
  const generation = seen.current.generation
  const [stalledIn, setStalledIn] = useState<number | null>(null)
  useEffect(() => {
    if (downloaded === null) return
    const timer = setTimeout(() => setStalledIn(generation), STALL_MS)
    return () => clearTimeout(timer)
  }, [downloaded, generation])
  return downloaded !== null && stalledIn === generation
}

export function SyncProgress({ showIdle = false, style }: { showIdle?: boolean; style?: CSSProperties }) {
  const { t } = useTranslation()
  const progress = useModpackStore((s) => s.progress)
  const status = useModpackStore((s) => s.status)
  const phase = progress ? status : 'preparing'
  const value = progress ? (progress.percentage ?? 0) : 0

  // Remembered across renders: within one phase only the highest value counts.
  const memory = useRef<{ phase: string; value: number } | null>(null)
  if (!memory.current || memory.current.phase !== phase) memory.current = { phase, value }
  else memory.current = { phase, value: Math.max(memory.current.value, value) }
  const stalled = useStalled(phase === 'downloading' && progress ? progress.downloaded : null)

  if (!progress && !showIdle) return null
  const shown = phase === 'completed' ? 100 : Math.min(100, Math.max(0, memory.current.value))
  const printed = Math.round(shown)
  const label = t(phaseKey(phase))
  const detail = stalled ? t('sync.waiting') : detailText(t as Translate, phase, progress)
  // The stripes move only while work is reported; a bar at rest or waiting for the server is never repainted.
  const moving = !!progress && !stalled && phase !== 'idle' && phase !== 'completed' && phase !== 'failed'

  return (
    <div className="sync-progress" style={style} aria-live="polite">
      <div className="row spread" style={{ display: 'flex', justifyContent: 'space-between', marginBottom: 6 }}>
        <span className="sync-progress-label" style={phase === 'failed' ? { color: 'var(--crimson)' } : undefined}>
          {label}
        </span>
        <span className="sync-progress-percent" style={{ fontFamily: 'var(--font-mono)' }}>{`${printed}%`}</span>
      </div>
      <div
        className="progress"
        role="progressbar"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={printed}
        aria-label={label}
      >
        <div
          className={moving ? 'progress-fill moving' : 'progress-fill'}
          style={{ width: `${shown}%`, transition: 'width 200ms ease-out' }}
        />
      </div>
      <div
        className="sync-progress-detail"
        style={{
          marginTop: 6,
          fontFamily: 'var(--font-mono)',
          fontSize: 11,
          color: 'var(--parchment-3)',
          whiteSpace: 'nowrap',
          overflow: 'hidden',
          textOverflow: 'ellipsis',
        }}
      >
        {detail ?? '\u00a0'}
      </div>
    </div>
  )
}

// Small controls shared by the settings and profiles screens: switch, argument list, memory number field, advice.
import { type KeyboardEvent, useEffect, useRef, useState } from 'react'

import { splitArguments } from './memoryChoices'
import { ADVICE_PREFIX, type AdviceLevel } from './memoryRecommendation'

export function Switch({ on, label, disabled, busy, onFlip }: { on: boolean; label: string; disabled?: boolean; busy?: boolean; onFlip: () => void }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-label={label}
      aria-busy={busy || undefined}
      className={on ? 'toggle on' : 'toggle'}
      disabled={disabled}
      onClick={onFlip}
    />
  )
}

// The text stays as typed while the field is edited; each edit saves the list it holds.
export function ArgumentsField({ label, value, onSave }: { label: string; value: readonly string[]; onSave: (list: string[]) => void }) {
  const joined = value.join('\n')
  const [text, setText] = useState(joined)
  const editing = useRef(false)
  useEffect(() => {
    if (!editing.current) setText(joined)
  }, [joined])
  return (
    <label className="col">
      <span className="field-label">{label}</span>
      <textarea
        className="ov-textarea mono"
        rows={4}
        value={text}
        onFocus={() => {
          editing.current = true
        }}
        onBlur={() => {
          editing.current = false
          setText(joined)
        }}
        onChange={(e) => {
          setText(e.target.value)
          onSave(splitArguments(e.target.value))
        }}
      />
    </label>
  )
}

// A size in GB committed on leaving the field or on Enter; the field shows `shown` again after each commit.
export function MemoryNumberField({ shown, onCommit, label }: { shown: string; onCommit: (text: string) => void; label: string }) {
  const [text, setText] = useState(shown)
  useEffect(() => setText(shown), [shown])
  const commit = () => {
    if (text === shown) return
    onCommit(text)
    setText(shown)
  }
  return (
    <span className="row" style={{ gap: 6 }}>
      <input
        className="ov-input mono"
        style={{ width: 72 }}
        aria-label={label}
        inputMode="decimal"
        value={text}
        onChange={(e) => setText(e.target.value)}
        onBlur={commit}
        onKeyDown={(e: KeyboardEvent<HTMLInputElement>) => {
          if (e.key === 'Enter') commit()
        }}
      />
      GB
    </span>
  )
}

export function AdviceBox({ level, message }: { level: AdviceLevel; message: string }) {
  return (
    <div className={level === 'critical' ? 'advice-box critical' : 'advice-box'} role="note">
      {ADVICE_PREFIX[level] + message}
    </div>
  )
}

// The memory controls the settings and profiles screens both draw: preset buttons, the slider with its typed size,
// the plan line beside the machine's memory, then the minimum slider.
import type { ReactNode } from 'react'
import toast from 'react-hot-toast'

import { MemoryNumberField } from './fields'
import { INVALID_MEMORY_TEXT, type MemoryChoice, sliderChoice, typedChoice } from './memoryChoices'

export interface MemoryPickerProps {
  // The slider's name; the typed field is named after it with " en GB".
  label: string
  presetsGb: readonly number[]
  maxGb: number
  maxAllowedGb: number
  shownMax: string
  minTitle: string
  minLabel: string
  minGb: number
  planText: string
  systemText: string
  onPreset: (gb: number) => void
  onChoice: (choice: MemoryChoice) => void
  onMinMb: (mb: number) => void
  // Notes drawn between the plan line and the minimum slider.
  children?: ReactNode
}

export function MemoryPicker(p: MemoryPickerProps) {
  return (
    <>
      <div className="row" style={{ flexWrap: 'wrap' }}>
        {p.presetsGb.map((n) => (
          <button key={n} type="button" className={n === p.maxGb ? 'ov-btn ov-btn-primary ov-btn-sm' : 'ov-btn ov-btn-ghost ov-btn-sm'} onClick={() => p.onPreset(n)}>
            {`${n} GB`}
          </button>
        ))}
      </div>
      <div className="row">
        <input
          type="range"
          className="ov-slider grow"
          aria-label={p.label}
          min={2}
          max={p.maxAllowedGb}
          step={1}
          value={p.maxGb}
          onChange={(e) => p.onChoice(sliderChoice(Number(e.target.value)))}
        />
        <MemoryNumberField
          label={`${p.label} en GB`}
          shown={p.shownMax}
          onCommit={(text) => {
            const choice = typedChoice(text)
            if (!choice) {
              toast.error(INVALID_MEMORY_TEXT)
              return
            }
            p.onChoice(choice)
            toast.success(`RAM réglée à ${text.trim()} GB`)
          }}
        />
      </div>
      <div className="row spread small mono">
        <span>{p.planText}</span>
        <span>{p.systemText}</span>
      </div>
      {p.children}
      <label className="col">
        <span className="field-label">{p.minTitle}</span>
        <input
          type="range"
          className="ov-slider"
          aria-label={p.minLabel}
          min={1}
          max={Math.max(2, p.maxGb - 1)}
          step={1}
          value={p.minGb}
          onChange={(e) => p.onMinMb(Number(e.target.value) * 1024)}
        />
      </label>
    </>
  )
}

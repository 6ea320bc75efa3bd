// The heap sizes that the memory controls of the settings and profiles screens save, and how they are written.
export interface MemoryChoice {
  maxMemoryMb: number
  minMemoryMb: number
}

export const INVALID_MEMORY_TEXT = 'Valeur invalide (1–64 GB).'

// A minimum above the maximum leaves 2 GB below it instead.
const bounded = (max: number, min: number): MemoryChoice => ({ maxMemoryMb: max, minMemoryMb: min > max ? max - 2048 : min })

export const presetChoice = (gb: number): MemoryChoice => bounded(gb * 1024, Math.max(2048, Math.round(gb * 0.5) * 1024))

export const sliderChoice = (gb: number): MemoryChoice => ({
  maxMemoryMb: gb * 1024,
  minMemoryMb: Math.min(Math.max(2048, Math.round(gb * 0.5) * 1024), (gb - 1) * 1024),
})

// A typed size in GB: a number from 1 to 64, else null.
export function typedChoice(text: string): MemoryChoice | null {
  const trimmed = text.trim()
  const gb = trimmed === '' ? Number.NaN : Number(trimmed)
  if (!Number.isFinite(gb) || gb < 1 || gb > 64) return null
  return bounded(Math.round(gb * 1024), Math.max(1024, Math.round(gb * 0.5) * 1024))
}

// Sizes in GB with at most one decimal, written the same in every locale.
export const gbText = (mb: number) => String(Number((mb / 1024).toFixed(1)))

// The command-line form of a plan: "-Xmx…G (auto)", "-Xms…G -Xmx…G", or the manifest's memory.
export function planLine(plan: { source: string; minMb?: number; effectiveMaxMb: number | null }): string {
  if (plan.source === 'auto') return `-Xmx${plan.effectiveMaxMb ? gbText(plan.effectiveMaxMb) : '4–8'}G (auto)`
  if (plan.effectiveMaxMb) {
    const min = plan.minMb !== undefined ? `-Xms${gbText(plan.minMb)}G ` : ''
    return `${min}-Xmx${gbText(plan.effectiveMaxMb)}G`
  }
  return 'RAM du manifeste (chargée au lancement)'
}

// Arguments typed one per line or separated by spaces.
export const splitArguments = (text: string) => text.split(/\s+/).map((s) => s.trim()).filter((s) => s !== '')

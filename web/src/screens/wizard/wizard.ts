// The first-run wizard's steps and memory rules.
import type { SystemInfo } from '../../native/systemInfo'
import { isAppleSilicon, memoryRecommendation } from '../../shared/memoryRecommendation'

export const WIZARD_STEPS = [
  { key: 'privacy', title: 'Confidentialité' },
  { key: 'language', title: 'Langue' },
  { key: 'java', title: 'Java Runtime' },
  { key: 'ram', title: 'Mémoire RAM' },
] as const

export type WizardStep = (typeof WIZARD_STEPS)[number]['key']

export const LEGAL_VERSION = '1.0'
export const ACCEPTANCE_REQUIRED_TEXT = 'Vous devez accepter les conditions et confirmer votre âge pour continuer.'

export interface RamChoice {
  valueMb: number
  label: string
  recommended: boolean
}

export function wizardRecommendation(system: SystemInfo | null) {
  return memoryRecommendation(system?.totalMemoryMb ?? 0, { automatic: true, appleSilicon: isAppleSilicon(system) })
}

export function wizardRamChoices(system: SystemInfo | null): RamChoice[] {
  const rec = wizardRecommendation(system)
  return rec.presetsGb.map((n) => ({ valueMb: n * 1024, label: `${n} Go`, recommended: n * 1024 === rec.recommendedMb }))
}

// The minimum heap saved with the chosen maximum.
export function wizardMinMemoryMb(
  choiceMb: number,
  options: { setByHand: boolean; currentMinMb: number; appleSilicon: boolean; lowSpec: boolean },
): number {
  if (options.setByHand) return Math.min(options.currentMinMb, choiceMb)
  if (options.appleSilicon || options.lowSpec) return 1024
  return Math.min(choiceMb, 4096)
}

// The memory figures of a profile as the profiles screen shows them.
import { resolveLaunchMemory, type LaunchMemoryConfig, type MemoryPlan } from '../../launch/memory'
import { gbText } from '../../shared/memoryChoices'
import { memoryAdvice, type MemoryAdvice, memoryRecommendation, type MemoryRecommendation } from '../../shared/memoryRecommendation'
import type { JavaSettings, LaunchProfile } from '../../stores/settingsRecords'

export interface ProfileMemoryView {
  rec: MemoryRecommendation
  plan: MemoryPlan
  shownMax: string
  sliderGb: number
  minGb: number
  inherited: boolean
  advice: MemoryAdvice | null
}

export function profileMemoryView(
  java: JavaSettings,
  profile: LaunchProfile,
  launch: LaunchMemoryConfig | null | undefined,
  totalMb: number | undefined,
): ProfileMemoryView {
  const rec = memoryRecommendation(totalMb ?? 16384)
  const plan = resolveLaunchMemory(java, profile, launch, totalMb)
  const effective = plan.effectiveMaxMb
  const shownMax = effective !== null ? gbText(effective) : plan.source === 'auto' ? '4–8' : '—'
  const sliderGb = (effective ?? rec.recommendedMb) / 1024
  const minGb = (plan.minMb ?? Math.min(rec.minMb, effective ?? rec.recommendedMb)) / 1024
  const advice = plan.source === 'profile' && effective !== null ? memoryAdvice(effective / 1024, rec) : null
  return {
    rec,
    plan,
    shownMax,
    sliderGb,
    minGb,
    inherited: profile.minMemoryMb === undefined && profile.maxMemoryMb === undefined,
    advice,
  }
}

// The card's memory: the plan of the profile alone, as a launch computes it.
export function cardMemory(java: JavaSettings, profile: LaunchProfile, launch: LaunchMemoryConfig | null | undefined) {
  const max = resolveLaunchMemory(java, profile, launch, null).effectiveMaxMb
  return max === null
    ? { line: 'RAM auto (4–8 Go)', row: 'auto (4–8 Go)' }
    : { line: `${gbText(max)} GB RAM`, row: `${gbText(max)} GB` }
}

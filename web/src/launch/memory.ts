// The memory rules of a launch: the heap sizes sent with it and the figures the settings screens show.
import { type JavaSettings, type LaunchProfile, isMemoryUserSet } from '../stores/settingsRecords'
import type { PerformanceProfile } from '../types/records'

export type MemorySource = 'profile' | 'settings' | 'auto' | 'manifest'

export interface MemoryPlan {
  source: MemorySource
  minMb?: number
  maxMb?: number
  effectiveMaxMb: number | null
}

// The manifest's `launch` record, as far as memory goes.
export interface LaunchMemoryConfig {
  minMemoryMb?: number
  maxMemoryMb?: number
  [member: string]: unknown
}

export const LOW_MEMORY_LIMIT_MB = 6144
const LOW_SPEC_RAM_MB = 8192
const LOW_SPEC_CPUS = 4

const isNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v)
const positive = (v: unknown): v is number => isNumber(v) && v > 0

function plan(source: MemorySource, minMb: number | undefined, maxMb: number | undefined): MemoryPlan {
  // A minimum above the maximum is lowered to it.
  const min = isNumber(minMb) && isNumber(maxMb) && minMb > maxMb ? maxMb : minMb
  const out: MemoryPlan = { source, effectiveMaxMb: isNumber(maxMb) ? maxMb : null }
  if (isNumber(min)) out.minMb = min
  if (isNumber(maxMb)) out.maxMb = maxMb
  return out
}

export function autoMaxMemoryMb(totalRamMb: number | null | undefined): number {
  if (!positive(totalRamMb)) return 4096
  const half = Math.min(8192, Math.max(4096, Math.floor(totalRamMb / 2)))
  return Math.min(half, Math.max(2048, Math.floor((totalRamMb * 3) / 4)))
}

export function resolveLaunchMemory(
  java: JavaSettings,
  profile: Pick<LaunchProfile, 'minMemoryMb' | 'maxMemoryMb'> | null | undefined,
  launchConfig: LaunchMemoryConfig | null | undefined,
  totalRamMb: number | null | undefined,
): MemoryPlan {
  const userSet = isMemoryUserSet(java)
  const fromManifest = { min: launchConfig?.minMemoryMb, max: launchConfig?.maxMemoryMb }
  if (profile && (isNumber(profile.minMemoryMb) || isNumber(profile.maxMemoryMb))) {
    const fallback = userSet ? { min: java.minMemoryMb, max: java.maxMemoryMb } : fromManifest
    return plan(
      'profile',
      isNumber(profile.minMemoryMb) ? profile.minMemoryMb : fallback.min,
      isNumber(profile.maxMemoryMb) ? profile.maxMemoryMb : fallback.max,
    )
  }
  if (userSet) return plan('settings', java.minMemoryMb, java.maxMemoryMb)
  if (java.jvmOptimized !== false) {
    return { source: 'auto', effectiveMaxMb: positive(totalRamMb) ? autoMaxMemoryMb(totalRamMb) : null }
  }
  return plan('manifest', fromManifest.min, fromManifest.max)
}

const oneDecimal = (n: number) => String(Math.round(n * 10) / 10)

export function lowMemoryWarning(profile: PerformanceProfile, effectiveMaxMb: number | null | undefined): string | null {
  if (profile !== 'standard' || !positive(effectiveMaxMb) || effectiveMaxMb >= LOW_MEMORY_LIMIT_MB) return null
  return (
    `Le profil complet dispose de ${oneDecimal(effectiveMaxMb / 1024)} Go. Avec moins de 6 Go, le chargement du pack ` +
    'et des ressources peut manquer de mémoire. Le mode PC peu puissant désactive Distant Horizons et les shaders, ' +
    'et réduit les distances sans augmenter la limite de mémoire.'
  )
}

export function isLowSpecMachine(totalRamMb: number | null | undefined, cpuCount: number | null | undefined): boolean {
  const ram = positive(totalRamMb) ? totalRamMb : null
  const cpus = positive(cpuCount) ? cpuCount : null
  if (ram === null && cpus === null) return false
  return (ram !== null && ram <= LOW_SPEC_RAM_MB) || (cpus !== null && cpus <= LOW_SPEC_CPUS)
}

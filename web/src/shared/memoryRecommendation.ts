// How much memory to suggest for a machine, and the advice shown beside a chosen size.
import type { SystemInfo } from '../native/systemInfo'

export interface MemoryRecommendation {
  minMb: number
  recommendedMb: number
  maxAllowedMb: number
  presetsGb: number[]
}

const GB = 1024

export function isAppleSilicon(info: Pick<SystemInfo, 'osName' | 'cpuName'> | null | undefined): boolean {
  if (!info) return false
  return /mac|darwin/i.test(info.osName) && /\bApple\s+M\d+\b/.test(info.cpuName)
}

export function memoryRecommendation(
  totalMb: number | null | undefined,
  options: { appleSilicon?: boolean; automatic?: boolean } = {},
): MemoryRecommendation {
  const total = typeof totalMb === 'number' && Number.isFinite(totalMb) && totalMb > 0 ? totalMb : 16384
  const reserve = Math.min(4096, Math.max(2048, total / 4))
  const usable = Math.floor(Math.max(0, total - reserve) / GB) * GB
  const x = options.appleSilicon || options.automatic ? Math.floor(total / 2048) * GB : usable
  const recommendedMb = Math.max(4096, Math.min(8192, usable, x))
  const maxAllowedMb = Math.min(24576, Math.max(4096, usable))
  const presetsGb = [4, 6, 8, 10, 12].filter((n) => n <= maxAllowedMb / GB)
  if (!presetsGb.includes(recommendedMb / GB)) {
    presetsGb.push(recommendedMb / GB)
    presetsGb.sort((a, b) => a - b)
  }
  return { minMb: 4096, recommendedMb, maxAllowedMb, presetsGb }
}

export type AdviceLevel = 'critical' | 'low' | 'high'

export interface MemoryAdvice {
  level: AdviceLevel
  message: string
}

export function memoryAdvice(gb: number, recommendation: MemoryRecommendation): MemoryAdvice | null {
  if (gb < 4) {
    return {
      level: 'critical',
      message: `${gb} Go est insuffisant pour Ombrel Vale (~180 mods) : le jeu risque de planter au chargement. Allouez au moins 4 Go.`,
    }
  }
  if (gb < Math.min(6, recommendation.recommendedMb / GB)) {
    return {
      level: 'low',
      message: `${gb} Go laisse peu de marge pour le chargement du pack et des ressources. Le mode PC peu puissant réduit la charge ; ajustez la mémoire seulement si votre machine le permet.`,
    }
  }
  if (gb > 12) {
    return {
      level: 'high',
      message: `Au-delà de 12 Go, Minecraft n'exploite pas la mémoire supplémentaire et les pauses du ramasse-miettes Java peuvent s'allonger. ${gb} Go reste possible si vous y tenez.`,
    }
  }
  return null
}

export const ADVICE_PREFIX: Record<AdviceLevel, string> = { critical: '⚠️ ', low: 'ℹ️ ', high: '💡 ' }

// The machine's memory, processors and system as the screens use them: one shared request per page life.
import { hasNativeRuntime, invokeCommand } from './bridge'

export interface SystemInfo {
  totalMemoryMb: number
  availableMemoryMb: number
  cpuCount: number
  cpuName: string
  osName: string
  osVersion: string
}

export const FALLBACK_SYSTEM_INFO: SystemInfo = {
  totalMemoryMb: 16384,
  availableMemoryMb: 8192,
  cpuCount: 4,
  cpuName: 'CPU inconnu',
  osName: 'unknown',
  osVersion: 'unknown',
}

const memory = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? Math.max(0, Math.floor(v)) : 0)
const text = (v: unknown, fallback: string) => (typeof v === 'string' && v !== '' ? v : fallback)

export function normalizeSystemInfo(raw: Partial<Record<keyof SystemInfo, unknown>> | null | undefined): SystemInfo {
  const r = raw ?? {}
  const cpus = typeof r.cpuCount === 'number' && Number.isFinite(r.cpuCount) ? Math.floor(r.cpuCount) : 1
  return {
    totalMemoryMb: memory(r.totalMemoryMb),
    availableMemoryMb: memory(r.availableMemoryMb),
    cpuCount: Math.max(1, cpus),
    cpuName: text(r.cpuName, FALLBACK_SYSTEM_INFO.cpuName),
    osName: text(r.osName, FALLBACK_SYSTEM_INFO.osName),
    osVersion: text(r.osVersion, FALLBACK_SYSTEM_INFO.osVersion),
  }
}

let shared: Promise<SystemInfo> | null = null

async function readSystemInfo(): Promise<SystemInfo> {
  if (!hasNativeRuntime()) return { ...FALLBACK_SYSTEM_INFO }
  try {
    return normalizeSystemInfo(await invokeCommand('system_info'))
  } catch {
    return { ...FALLBACK_SYSTEM_INFO }
  }
}

export function loadSystemInfo(force = false): Promise<SystemInfo> {
  if (!shared || force) shared = readSystemInfo()
  return shared
}

// The home screen's figures, asked at each of its polls.
export interface DetailedSystemInfo {
  totalRamMb: number
  availableRamMb: number
  cpuCores: number
  cpuName: string
  [member: string]: unknown
}

export function getDetailedSystemInfo(): Promise<DetailedSystemInfo> {
  return invokeCommand<DetailedSystemInfo>('get_detailed_system_info')
}

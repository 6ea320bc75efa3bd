// The staff console's display rules and the report records it reads.
import { loaderLabel } from '../../shared/loaderLabel'

export interface UrlCheck {
  ok?: boolean
  contentLength?: number
  expectedSize?: number
  error?: string
}

export interface ModpackReadiness {
  version?: string
  mods?: number
  files?: number
  minecraft?: string
  modLoader?: { label?: string; type?: string; version?: string }
  forge?: string
  sourceAvailable?: boolean
  warnings?: string[]
}

export interface ReadinessReport {
  overall?: string
  generatedAt?: string
  launcher?: { version?: string; expectedVersion?: string; versionOk?: boolean; platforms?: string[]; urlChecks?: Record<string, UrlCheck> }
  modpack?: ModpackReadiness
  minecraftRuntime?: { reachable?: boolean; host?: string; port?: number; latencyMs?: number; error?: string }
  harrowLink?: { reachable?: boolean; configured?: boolean; httpStatus?: number; baseUrl?: string; error?: string }
  checks?: Record<string, string>
  nextActions?: string[]
}

export interface MetricsReport {
  totalRequests?: number
  totalErrors?: number
  errorRate?: number
  avgResponseMs?: number
  activeAuthFlows?: number
  startedAt?: string
  routes?: { path: string; count: number; avgMs: number; errors: number }[]
  recentErrors?: { path: string; statusCode: number; timestamp: string }[]
}

export function statusText(status: string | undefined): string {
  if (status === 'ok') return 'OK'
  if (status === 'down') return 'DOWN'
  if (status === 'degraded') return 'DÉGRADÉ'
  return '—'
}

export function statusPillClass(status: string | undefined): string {
  if (status === 'ok' || status === 'ready') return 'status-pill success'
  if (status === 'down' || status === 'blocked') return 'status-pill danger'
  return 'status-pill warning'
}

export function targetLabel(modpack: ModpackReadiness | undefined): string {
  const loader = modpack?.modLoader
  if (loader?.label) return loader.label
  if (loader?.version) return `${loaderLabel(loader.type)} ${loader.version}`
  if (modpack?.forge) return `Forge ${modpack.forge}`
  return '—'
}

export const shown = (value: unknown): string =>
  value === undefined || value === null || value === '' ? '—' : String(value)

export const urlCheckSize = (check: UrlCheck) => check.contentLength ?? check.expectedSize ?? 0

export const firstRoutes = (metrics: MetricsReport) => (metrics.routes ?? []).slice(0, 5)
export const lastErrors = (metrics: MetricsReport) => (metrics.recentErrors ?? []).slice(-5)

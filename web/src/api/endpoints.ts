// The launcher API's endpoints as the page calls them, with their time limits.
import { registerManifestRaw } from '../native/manifestRegistry'
import type { ModpackManifest } from '../types/records'
import { apiGet, apiGetRaw, apiRequest, unwrap, INVALID_ANSWER_TEXT } from './client'

export interface MicrosoftSession {
  username: string
  uuid: string
  accessToken: string
  sessionToken?: string
  expiresAt: string
  xuid?: string
  clientId?: string
  email?: string
}

export interface AuthPollAnswer {
  status: string
  session?: MicrosoftSession
  message?: string
}

export interface ServerStatus {
  online: boolean
  partial?: boolean
  stale?: boolean
  probe?: string
  players?: { online: number; max: number; list?: string[]; details?: { name: string; avatarUrl?: string }[] }
  ping?: number
  version?: string
  lastChecked?: string
  motd?: string
}

export interface NewsArticle {
  id: string
  title: string
  category?: string
  priority?: string
  author?: string
  publishedAt?: string
  pinned?: boolean
  imageUrl?: string
  content: string
  fullContent?: string
}

export const getHealth = () => apiGet<{ checks: Record<string, string> }>('/health')

// The manifest object keeps the raw text it arrived in, for the core's signature check.
export async function getManifest(platform?: string, refresh = false): Promise<ModpackManifest> {
  const { data, raw } = await apiGetRaw<ModpackManifest>('/api/manifest', {
    platform,
    refresh: refresh ? '1' : undefined,
  })
  registerManifestRaw(data, raw)
  return data
}

export const getServerStatus = () => apiGet<ServerStatus>('/api/status')
export const getNews = (limit?: number) => apiGet<NewsArticle[]>('/api/news', { limit })
export const getUpdates = (platform: string) => apiGet<Record<string, unknown>>('/api/updates', { platform })
export const getAuthSession = (flowId: string) =>
  apiGet<AuthPollAnswer>(`/api/auth/session/${encodeURIComponent(flowId)}`)

export const LOGOUT_TIMEOUT_MS = 5_000
export const DEEP_READINESS_TIMEOUT_MS = 30_000

export async function logoutSession(sessionToken: string): Promise<void> {
  await apiRequest({ method: 'POST', url: '/api/auth/logout', data: { sessionToken }, timeout: LOGOUT_TIMEOUT_MS })
}

export const getSanctionsStatus = (player: string) =>
  apiGet<{ ban?: { active: boolean } }>('/api/player/sanctions/status', { player })

export async function getMySanctions(uuid: string, accessToken: string) {
  const body = await apiRequest({ method: 'POST', url: '/api/player/me/sanctions', data: { uuid, accessToken } })
  return unwrap<{ ban?: { active: boolean; reason?: string; expiresAt?: string }; warnings?: number }>(
    body,
    INVALID_ANSWER_TEXT,
  )
}

export async function getAdminReadiness(key: string, deep = true) {
  const body = await apiRequest({
    method: 'GET',
    url: '/api/admin/metrics/readiness',
    params: deep ? { deep: '1' } : undefined,
    headers: { Authorization: key },
    timeout: deep ? DEEP_READINESS_TIMEOUT_MS : undefined,
  })
  return unwrap<Record<string, unknown>>(body, 'Réponse readiness invalide', false)
}

export async function getAdminMetrics(key: string) {
  const body = await apiRequest({ method: 'GET', url: '/api/admin/metrics', headers: { Authorization: key } })
  return unwrap<Record<string, unknown>>(body, 'Réponse métriques invalide', false)
}

// The launcher API client: the checked base address, the response envelope, and the French error texts.
import axios, { type AxiosRequestConfig } from 'axios'

import { SETTINGS } from '../config'

// The base must be the expected https origin exactly; the page refuses to start otherwise.
export function checkedApiBase(value: string, expectedHost: string): string {
  const expected = `https://${expectedHost}`
  let url: URL
  try {
    url = new URL(value)
  } catch {
    throw new Error(`Configuration API invalide: launcher_api_base (${value}) n’est pas une URL ; attendu ${expected}`)
  }
  if (url.protocol !== 'https:' || url.hostname !== expectedHost || url.pathname !== '/' || url.search || url.hash) {
    throw new Error(`Configuration API production invalide: launcher_api_base (${value}) doit être ${expected}`)
  }
  return url.origin
}

export const API_BASE = checkedApiBase(SETTINGS.launcherApiBase, SETTINGS.launcherApiHost)
export const apiUrl = (path: string) => API_BASE + path

export const DEFAULT_TIMEOUT_MS = 20_000
export const http = axios.create({ baseURL: API_BASE, timeout: DEFAULT_TIMEOUT_MS })
// axios deep-merges each per-method header table into every request's configuration; only the common table
// holds anything (its Accept header), so the empty ones are dropped.
const headerTables = http.defaults.headers as unknown as Record<string, object>
for (const [method, table] of Object.entries(headerTables)) {
  if (method !== 'common' && Object.keys(table).length === 0) delete headerTables[method]
}

export const MAINTENANCE_TEXT = 'Le serveur Ombrel Vale est en maintenance. Réessayez dans quelques minutes.'
export const SERVER_ERROR_TEXT = 'Erreur serveur Ombrel Vale. Le staff a été notifié. Réessayez plus tard.'
export const UNREACHABLE_TEXT = 'Impossible de contacter le serveur Ombrel Vale. Vérifiez votre connexion internet.'
export const UNKNOWN_NETWORK_TEXT = 'Erreur réseau inconnue'
export const INVALID_ANSWER_TEXT = 'Réponse API invalide'

type Body = Record<string, unknown>
const isObject = (v: unknown): v is Body => typeof v === 'object' && v !== null && !Array.isArray(v)

export function envelopeErrorMessage(body: unknown, fallback: string): string {
  if (!isObject(body)) return fallback
  if (typeof body.error === 'string') return body.error
  if (isObject(body.error) && body.error.message !== undefined) return String(body.error.message)
  if (body.message !== undefined) return String(body.message)
  return fallback
}

export function toApiError(failure: unknown): Error {
  if (axios.isAxiosError(failure)) {
    const response = failure.response
    if (!response) return new Error(UNREACHABLE_TEXT)
    if (response.status === 503) return new Error(MAINTENANCE_TEXT)
    if (response.status >= 500) return new Error(SERVER_ERROR_TEXT)
    const body = response.data
    if (isObject(body) && typeof body.message === 'string' && body.message) return new Error(body.message)
    if (isObject(body) && typeof body.error === 'string' && body.error) return new Error(body.error)
    return new Error(failure.message)
  }
  return failure instanceof Error ? failure : new Error(UNKNOWN_NETWORK_TEXT)
}

// Query members whose value is absent are left out.
function query(params?: Record<string, string | number | undefined>) {
  if (!params) return undefined
  return Object.fromEntries(Object.entries(params).filter(([, v]) => v !== undefined))
}

// Unwraps the envelope: `success` true and a present `data`, else the envelope's own error text.
export function unwrap<T>(body: unknown, fallback: string, successRequired = true): T {
  if (!isObject(body) || (successRequired && body.success !== true) || body.data === undefined) {
    throw new Error(envelopeErrorMessage(body, fallback))
  }
  return body.data as T
}

export interface ApiAnswer<T> {
  data: T
  raw: string
}

const asText = (config: AxiosRequestConfig): AxiosRequestConfig => ({
  ...config,
  responseType: 'text',
  transformResponse: (t) => t,
})

// The client's own error, with the answer's body parsed when it is JSON.
function withParsedBody(error: unknown): unknown {
  if (axios.isAxiosError(error) && error.response && typeof error.response.data === 'string') {
    try {
      error.response.data = JSON.parse(error.response.data)
    } catch {
      // a body that is not JSON stays text
    }
  }
  return error
}

// Sends one request; a failure is the client's own error, its body parsed when it is JSON.
export async function sendRaw(config: AxiosRequestConfig): Promise<{ body: unknown; text: string }> {
  let response
  try {
    response = await http.request(asText(config))
  } catch (error) {
    throw withParsedBody(error)
  }
  const text = typeof response.data === 'string' ? response.data : JSON.stringify(response.data)
  let body: unknown
  try {
    body = JSON.parse(text)
  } catch {
    body = undefined
  }
  return { body, text }
}

// A request whose success status is the whole answer: its body is not parsed (a failure's is, for its text).
export async function apiReachable(config: AxiosRequestConfig): Promise<void> {
  try {
    await http.request(asText(config))
  } catch (error) {
    throw toApiError(withParsedBody(error))
  }
}

async function request(config: AxiosRequestConfig): Promise<{ body: unknown; text: string }> {
  try {
    return await sendRaw(config)
  } catch (error) {
    throw toApiError(error)
  }
}

export async function apiGet<T>(path: string, params?: Record<string, string | number | undefined>): Promise<T> {
  const { body } = await request({ method: 'GET', url: path, params: query(params) })
  return unwrap<T>(body, INVALID_ANSWER_TEXT)
}

// The same GET, with the answer's raw `data` text kept (the signed manifest must reach the core unchanged).
export async function apiGetRaw<T>(path: string, params?: Record<string, string | number | undefined>) {
  const { body, text } = await request({ method: 'GET', url: path, params: query(params) })
  const data = unwrap<T>(body, INVALID_ANSWER_TEXT)
  return { data, raw: rawDataText(text) ?? JSON.stringify(data) } satisfies ApiAnswer<T>
}

export async function apiRequest(config: AxiosRequestConfig): Promise<unknown> {
  return (await request(config)).body
}

// The text of the envelope's top-level `data` member, exactly as it was sent. Runs once per answer on text
// that JSON.parse accepted, usually before the engine has compiled it: character codes and indexOf, not
// one-character strings.
export function rawDataText(text: string): string | null {
  const n = text.length
  let i = 0
  const space = (c: number) => c === 32 || c === 10 || c === 13 || c === 9
  const ws = () => {
    while (i < n && space(text.charCodeAt(i))) i++
  }
  // From the opening quote at i to just past its closing quote: the first quote not escaped by an odd run of
  // backslashes.
  const skipString = () => {
    let from = i + 1
    for (;;) {
      const quote = text.indexOf('"', from)
      if (quote < 0) {
        i = n
        return
      }
      let k = quote - 1
      while (text.charCodeAt(k) === 92) k--
      if ((quote - 1 - k) % 2 === 0) {
        i = quote + 1
        return
      }
      from = quote + 1
    }
  }
  const skipValue = (): void => {
    ws()
    const c = text.charCodeAt(i)
    if (c === 34) return skipString()
    if (c === 123 || c === 91) {
      let depth = 0
      while (i < n) {
        const d = text.charCodeAt(i)
        if (d === 34) {
          skipString()
          continue
        }
        if (d === 123 || d === 91) depth++
        else if ((d === 125 || d === 93) && --depth === 0) {
          i++
          return
        }
        i++
      }
      return
    }
    while (i < n) {
      const d = text.charCodeAt(i)
      if (d === 44 || d === 125 || d === 93 || space(d)) return
      i++
    }
  }
  ws()
  if (text.charCodeAt(i) !== 123) return null
  i++
  for (;;) {
    ws()
    if (text.charCodeAt(i) !== 34) return null
    const keyStart = i
    skipString()
    const key = JSON.parse(text.slice(keyStart, i)) as string
    ws()
    if (text.charCodeAt(i) !== 58) return null
    i++
    ws()
    const start = i
    skipValue()
    if (key === 'data') return text.slice(start, i).trim()
    ws()
    if (text.charCodeAt(i) !== 44) return null
    i++
  }
}

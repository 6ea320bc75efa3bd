// The launcher API client over a scripted axios adapter, on fresh page modules.
import { AxiosError, type AxiosResponse, type InternalAxiosRequestConfig } from 'axios'

import { freshPage } from './page'

export interface Reply {
  status?: number
  body?: unknown
  delayMs?: number
  network?: boolean
}

// A scripted adapter: each request takes the next reply for its path (the last one stays).
export async function freshApi(options: { shell?: boolean } = {}) {
  const page = await freshPage(options)
  const client = await import('../src/api/client')
  const endpoints = await import('../src/api/endpoints')
  const session = await import('../src/api/microsoftSession')
  const replies = new Map<string, Reply[]>()
  const log: { method: string; url: string; data: unknown; params: unknown; headers: unknown; timeout?: number }[] = []
  client.http.defaults.adapter = async (config: InternalAxiosRequestConfig) => {
    const url = config.url ?? ''
    log.push({ method: config.method ?? '', url, data: config.data && JSON.parse(config.data), params: config.params, headers: config.headers, timeout: config.timeout })
    const list = replies.get(url) ?? [{ network: true }]
    const reply = list.length > 1 ? list.shift()! : list[0]
    if (reply.delayMs) await new Promise((r) => setTimeout(r, reply.delayMs))
    if (reply.network) throw new AxiosError('timeout of 20000ms exceeded', 'ECONNABORTED', config)
    const response: AxiosResponse = {
      data: typeof reply.body === 'string' ? reply.body : JSON.stringify(reply.body),
      status: reply.status ?? 200, statusText: '', headers: {}, config,
    }
    if (response.status >= 400) throw new AxiosError(`Request failed with status code ${response.status}`, 'ERR_BAD_RESPONSE', config, null, response)
    return response
  }
  const reply = (url: string, ...list: Reply[]) => replies.set(url, list)
  return { ...page, client, endpoints, session, reply, log }
}

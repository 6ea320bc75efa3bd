// The page's single doorway to the desktop shell: commands, events and external links.
import { EXTERNAL_LINK_DOMAINS, EXTERNAL_LINK_HOSTS } from '../config'
import type { CommandName } from '../generated/commands'
import { nativeErrorText, OUTSIDE_SHELL_TEXT } from './errorText'
import { shellDoorway } from './shell/doorway'

type InvokeFn = (command: string, args: Record<string, unknown>) => Promise<unknown>

// A failed load is forgotten, so that a later call (the recovery screen's retry) can load it again.
let invokeLoad: Promise<InvokeFn> | null = null

function loadInvoke(): Promise<InvokeFn> {
  if (!invokeLoad) {
    invokeLoad = import('./shell/core').then((m) => m.invoke as InvokeFn)
    invokeLoad.catch(() => {
      invokeLoad = null
    })
  }
  return invokeLoad
}

export function hasNativeRuntime(): boolean {
  return shellDoorway() !== undefined
}

// The command list is generated from the core's command table by every build: a misspelt name fails the type check.
export async function invokeCommand<T = unknown>(name: CommandName, args: Record<string, unknown> = {}): Promise<T> {
  if (!hasNativeRuntime()) throw new Error(OUTSIDE_SHELL_TEXT)
  const invoke = await loadInvoke()
  try {
    return (await invoke(name, args)) as T
  } catch (reason) {
    throw new Error(nativeErrorText(reason))
  }
}

export async function listenEvent<T>(name: string, callback: (payload: T) => void): Promise<() => void> {
  if (!hasNativeRuntime()) return () => {}
  const { listen } = await import('./shell/event')
  const unlisten = await listen<T>(name, (record) => callback(record.payload))
  return () => {
    void unlisten()
  }
}

function allowedHttpsHost(host: string): boolean {
  const h = host.toLowerCase()
  if (EXTERNAL_LINK_HOSTS.includes(h)) return true
  return EXTERNAL_LINK_DOMAINS.some((domain) => h === domain || h.endsWith(`.${domain}`))
}

export function openExternalUrl(url: string): void {
  openExternalUrlChecked(url).catch(() => {})
}

export const BROWSER_NOT_OPENED_TEXT =
  'Le navigateur ne s’est pas ouvert. Vérifiez qu’un navigateur par défaut est configuré, puis réessayez.'

// Resolves once the system has opened the link; rejects when the link is refused or nothing opened it.
export async function openExternalUrlChecked(url: string): Promise<void> {
  let parsed: URL
  try {
    parsed = new URL(url)
  } catch {
    throw new Error(BROWSER_NOT_OPENED_TEXT)
  }
  const allowed = parsed.protocol === 'mailto:' || (parsed.protocol === 'https:' && allowedHttpsHost(parsed.hostname))
  if (!allowed) throw new Error(BROWSER_NOT_OPENED_TEXT)
  const normalised = parsed.toString()
  if (hasNativeRuntime()) {
    try {
      const { open } = await import('./shell/open')
      await open(normalised)
    } catch (reason) {
      throw new Error(`${BROWSER_NOT_OPENED_TEXT} (${nativeErrorText(reason)})`)
    }
    return
  }
  // With "noopener" the browser hands back no window, so only a thrown refusal tells of a failure.
  try {
    window.open(normalised, '_blank', 'noopener,noreferrer')
  } catch {
    throw new Error(BROWSER_NOT_OPENED_TEXT)
  }
}

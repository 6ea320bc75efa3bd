// A fake desktop doorway for the page's tests: records every invocation, answers from a script per command,
// emits events, and keeps a Map-backed local store and a reversible token vault.
export interface Answer {
  value?: unknown
  error?: string
  delayMs?: number
  once?: boolean
}

export type Script = Answer | ((args: Record<string, unknown>) => Answer)

export interface Call {
  key: string
  args: Record<string, unknown>
  at: number
}

interface Listener {
  id: number
  event: string
  callback: (record: { event: string; id: number; payload: unknown }) => void
}

// The core's vault texts, for scripted failures.
export const VAULT_UNAVAILABLE = 'Coffre local indisponible: Permission denied (os error 13)'
export const VAULT_LOCKED = 'Coffre local indisponible: Resource temporarily unavailable (os error 33)'
export const DECRYPT_FAILED = 'Echec dechiffrement: aead::Error'

const reverse = (text: string) => Array.from(text).reverse().join('')
const toBase64 = (text: string) => btoa(String.fromCharCode(...new TextEncoder().encode(text)))
const fromBase64 = (b64: string) => new TextDecoder().decode(Uint8Array.from(atob(b64), (c) => c.charCodeAt(0)))

export function sealToken(token: string): string {
  return JSON.stringify({ version: 1, nonce: 'AAAAAAAAAAAAAAAA', ciphertext: toBase64(reverse(token)) })
}

export function openToken(encrypted: string): string {
  try {
    const blob = JSON.parse(encrypted) as { ciphertext?: unknown }
    if (typeof blob.ciphertext !== 'string') throw new Error('no ciphertext')
    return reverse(fromBase64(blob.ciphertext))
  } catch {
    throw DECRYPT_FAILED
  }
}

export class FakeIpc {
  readonly calls: Call[] = []
  readonly store = new Map<string, unknown>()
  private readonly scripts = new Map<string, Script[]>()
  private listeners: Listener[] = []
  private nextId = 1
  private readonly clock: () => number

  constructor(clock: () => number = () => Date.now()) {
    this.clock = clock
  }

  // Adds an answer for a command; `once` answers are used up in order before the standing one.
  script(key: string, answer: Script): this {
    const list = this.scripts.get(key) ?? []
    list.push(answer)
    this.scripts.set(key, list)
    return this
  }

  reset(key: string): this {
    this.scripts.delete(key)
    return this
  }

  callsOf(key: string): Call[] {
    return this.calls.filter((c) => c.key === key)
  }

  emit(event: string, payload: unknown): void {
    for (const l of this.listeners.filter((x) => x.event === event)) {
      l.callback({ event, id: l.id, payload })
    }
  }

  listenerCount(event: string): number {
    return this.listeners.filter((l) => l.event === event).length
  }

  private pick(key: string, args: Record<string, unknown>): Answer | null {
    const list = this.scripts.get(key)
    if (!list || list.length === 0) return null
    const at = list.findIndex((s) => typeof s !== 'function' && s.once)
    const chosen = at >= 0 ? list.splice(at, 1)[0] : list[list.length - 1]
    return typeof chosen === 'function' ? chosen(args) : chosen
  }

  private builtin(key: string, args: Record<string, unknown>): unknown {
    switch (key) {
      case 'local_store_get':
        return this.store.has(args.key as string) ? structuredClone(this.store.get(args.key as string)) : null
      case 'local_store_set':
        this.store.set(args.key as string, structuredClone(args.value))
        return null
      case 'local_store_delete':
        this.store.delete(args.key as string)
        return null
      case 'local_store_clear':
        this.store.clear()
        return null
      case 'encrypt_token':
        return sealToken(String(args.token))
      case 'decrypt_token':
        return openToken(String(args.encrypted))
      default:
        throw `Command ${key} not found`
    }
  }

  invoke = (key: string, args: Record<string, unknown> = {}): Promise<unknown> => {
    this.calls.push({ key, args: structuredClone(args), at: this.clock() })
    const answer = this.pick(key, args)
    const settle = () => {
      if (answer?.error !== undefined) throw answer.error
      if (answer && 'value' in answer) return structuredClone(answer.value)
      return this.builtin(key, args)
    }
    if (answer?.delayMs) {
      return new Promise((resolve, reject) =>
        setTimeout(() => {
          try {
            resolve(settle())
          } catch (e) {
            reject(e)
          }
        }, answer.delayMs),
      )
    }
    try {
      return Promise.resolve(settle())
    } catch (e) {
      return Promise.reject(e)
    }
  }

  private listen = (event: string, callback: Listener['callback'], once = false) => {
    const id = this.nextId++
    const entry: Listener = {
      id,
      event,
      callback: once
        ? (record) => {
            this.listeners = this.listeners.filter((l) => l !== entry)
            callback(record)
          }
        : callback,
    }
    this.listeners.push(entry)
    return Promise.resolve(() => {
      this.listeners = this.listeners.filter((l) => l !== entry)
    })
  }

  readonly doorway = {
    invoke: this.invoke,
    listen: (event: string, cb: Listener['callback']) => this.listen(event, cb),
    once: (event: string, cb: Listener['callback']) => this.listen(event, cb, true),
    emit: (event: string, payload?: unknown) => {
      this.emit(event, payload)
      return Promise.resolve(null)
    },
    emitTo: (_target: string, event: string, payload?: unknown) => {
      this.emit(event, payload)
      return Promise.resolve(null)
    },
    transformCallback: () => this.nextId++,
    unregisterCallback: () => {},
  }

  install(target: Window = window): this {
    Object.defineProperty(target, '__OV_IPC__', { value: this.doorway, configurable: true, writable: true })
    return this
  }

  static uninstall(target: Window = window): void {
    delete (target as { __OV_IPC__?: unknown }).__OV_IPC__
  }
}

// Shell page-side API, core: invoke a command, numbered callbacks, the streaming channel and closable resources.
import { requireDoorway } from './doorway'

export function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return requireDoorway().invoke(command, args) as Promise<T>
}

export function transformCallback(fn: (value: unknown) => void, once = false): number {
  return requireDoorway().transformCallback(fn, once)
}

// Messages the shell streams to the page through a numbered callback, delivered in order.
export class Channel<T = unknown> {
  readonly id: number
  onmessage: (message: T) => void = () => {}

  constructor() {
    this.id = transformCallback((message) => this.onmessage(message as T))
  }

  toJSON(): string {
    return `__CHANNEL__:${this.id}`
  }
}

// A native object held by id; closing it releases it on the native side.
export class Resource {
  readonly rid: number
  constructor(rid: number) {
    this.rid = rid
  }

  close(): Promise<void> {
    return invoke<void>('resources:close', { rid: this.rid })
  }
}

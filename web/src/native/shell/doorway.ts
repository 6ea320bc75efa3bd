// The shape of the desktop shell's doorway object on the window, and the lookup every shell module shares.
export interface ShellEventRecord<T = unknown> {
  event: string
  id: number
  payload: T
}

export type Unlisten = () => void | Promise<void>

export interface ShellDoorway {
  invoke(key: string, args?: Record<string, unknown>): Promise<unknown>
  listen<T>(event: string, callback: (record: ShellEventRecord<T>) => void): Promise<Unlisten>
  once<T>(event: string, callback: (record: ShellEventRecord<T>) => void): Promise<Unlisten>
  emit(event: string, payload?: unknown): Promise<unknown>
  emitTo(target: string, event: string, payload?: unknown): Promise<unknown>
  transformCallback(fn: (value: unknown) => void, once?: boolean): number
  unregisterCallback(id: number): void
}

declare global {
  interface Window {
    __OV_IPC__?: ShellDoorway
  }
}

export function shellDoorway(): ShellDoorway | undefined {
  return typeof window === 'undefined' ? undefined : window.__OV_IPC__
}

export function requireDoorway(): ShellDoorway {
  const doorway = shellDoorway()
  if (!doorway) throw new Error('desktop shell doorway missing')
  return doorway
}

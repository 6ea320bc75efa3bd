// Shell page-side API, events: listen, once, emit and emit to one window, through the shell's event operations.
import { requireDoorway, type ShellEventRecord, type Unlisten } from './doorway'

export const WINDOW_EVENTS = {
  resized: 'window:resized',
  moved: 'window:moved',
  closeRequested: 'window:close-requested',
  focus: 'window:focus',
  blur: 'window:blur',
  dragDrop: 'window:drag-drop',
} as const

export function listen<T>(event: string, handler: (record: ShellEventRecord<T>) => void): Promise<Unlisten> {
  return requireDoorway().listen(event, handler)
}

export function once<T>(event: string, handler: (record: ShellEventRecord<T>) => void): Promise<Unlisten> {
  return requireDoorway().once(event, handler)
}

export async function emit(event: string, payload?: unknown): Promise<void> {
  await requireDoorway().emit(event, payload)
}

export async function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  await requireDoorway().emitTo(target, event, payload)
}

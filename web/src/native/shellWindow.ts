// The window operations and the application version, through the shell modules loaded on first use.
import type { ShellWindow } from './shell/window'

export type WindowAction = 'show' | 'hide' | 'close' | 'minimize' | 'unminimize' | 'toggleMaximize' | 'setFocus'

export async function currentWindow(): Promise<ShellWindow> {
  const { getCurrentWindow } = await import('./shell/window')
  return getCurrentWindow()
}

export async function runWindowAction(action: WindowAction): Promise<void> {
  const window = await currentWindow()
  await window[action]()
}

export async function appVersion(): Promise<string> {
  const { getVersion } = await import('./shell/app')
  return getVersion()
}

// Shell page-side API, windows: the current window and its operations, each one a command of the window area.
import { invoke } from './core'

export interface PhysicalSize {
  width: number
  height: number
}

export class ShellWindow {
  readonly label: string
  constructor(label: string) {
    this.label = label
  }

  private op<T = void>(name: string): Promise<T> {
    return invoke<T>(`window:${name}`, { label: this.label })
  }

  show() { return this.op('show') }
  hide() { return this.op('hide') }
  close() { return this.op('close') }
  minimize() { return this.op('minimize') }
  unminimize() { return this.op('unminimize') }
  toggleMaximize() { return this.op('toggle_maximize') }
  setFocus() { return this.op('set_focus') }
  startDragging() { return this.op('start_dragging') }
  isVisible() { return this.op<boolean>('is_visible') }
  isMinimized() { return this.op<boolean>('is_minimized') }
  isMaximized() { return this.op<boolean>('is_maximized') }
  isFocused() { return this.op<boolean>('is_focused') }
  title() { return this.op<string>('title') }
  scaleFactor() { return this.op<number>('scale_factor') }
  innerSize() { return this.op<PhysicalSize>('inner_size') }
  outerSize() { return this.op<PhysicalSize>('outer_size') }
}

const MAIN_WINDOW = 'main'

export function getCurrentWindow(): ShellWindow {
  return new ShellWindow(MAIN_WINDOW)
}

export async function getAllWindows(): Promise<ShellWindow[]> {
  const labels = await invoke<string[]>('window:get_all_windows')
  return labels.map((label) => new ShellWindow(label))
}

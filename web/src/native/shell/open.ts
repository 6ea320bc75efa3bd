// The shell's open operation: hands a URL to the system's default program.
import { invoke } from './core'

export function open(path: string): Promise<void> {
  return invoke<void>('shell:open', { path })
}

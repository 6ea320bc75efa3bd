// Shell page-side API, app: the application's version.
import { invoke } from './core'

export function getVersion(): Promise<string> {
  return invoke<string>('app:version')
}

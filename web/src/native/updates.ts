// The launcher's self-update commands: the check for an offered build, and its install.
import { invokeCommand } from './bridge'

export interface UpdateCheckAnswer {
  available?: boolean
  version?: string | null
  notes?: string | null
  critical?: boolean
  installMode?: string
}

export const checkForUpdate = () => invokeCommand<UpdateCheckAnswer>('check_for_update')

// `handoff`: the package went to the system's installer, and the message says what to do next.
export interface UpdateInstallResult {
  success: boolean
  message?: string
  version?: string
  handoff?: boolean
}

export const UPDATE_INSTALL_FAILED = 'Installation impossible.'

// Installs the offered build; after an in-place install the program restarts and no answer comes.
export async function installUpdate(): Promise<UpdateInstallResult> {
  const answer = await invokeCommand<UpdateInstallResult | null>('install_update_and_restart')
  if (answer?.success !== true) throw new Error(answer?.message || UPDATE_INSTALL_FAILED)
  return answer
}

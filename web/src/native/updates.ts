// The launcher's self-update commands: the check for an offered build, and its install.
import { invokeCommand } from './bridge'
import { errorMessage } from './errorText'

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

// The core refused the install; its message, when it gave one, says why.
export class UpdateInstallRefused extends Error {}

// Installs the offered build; after an in-place install the program restarts and no answer comes.
export async function installUpdate(): Promise<UpdateInstallResult> {
  const answer = await invokeCommand<UpdateInstallResult | null>('install_update_and_restart')
  if (answer?.success !== true) throw new UpdateInstallRefused(answer?.message ?? '')
  return answer
}

// Where an install was started: the banner (and the critical gate), the home card, the required update of a
// refused launch, the updates screen.
export type UpdateInstallPlace = 'banner' | 'home' | 'required' | 'updates'

const INSTALL_FAILURE_TEXTS: Record<UpdateInstallPlace, { prefix: string; refused: string; failed: string }> = {
  banner: { prefix: 'Mise à jour impossible: ', refused: 'Installation impossible.', failed: 'Installation impossible.' },
  home: { prefix: '', refused: 'Échec de la mise à jour.', failed: 'Échec de la mise à jour.' },
  required: { prefix: '', refused: 'Échec de la mise à jour.', failed: 'Impossible d’installer la mise à jour requise.' },
  updates: { prefix: '', refused: 'Installation impossible.', failed: 'Installation impossible.' },
}

// The text shown for a failed install: the failure's own text, or the place's text for a failure without one.
export function updateInstallFailureText(failure: unknown, place: UpdateInstallPlace): string {
  const texts = INSTALL_FAILURE_TEXTS[place]
  return texts.prefix + (errorMessage(failure) || (failure instanceof UpdateInstallRefused ? texts.refused : texts.failed))
}

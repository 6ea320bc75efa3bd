// The game language that Minecraft recorded, read for display only.
import { hasNativeRuntime, invokeCommand } from '../../native/bridge'

export const NO_GAME_LANGUAGE = 'non définie (Minecraft ne l’a pas encore enregistrée)'

export function gameLanguageName(code: string | null | undefined): string {
  if (code === 'fr_fr') return 'Français'
  if (code === 'en_us') return 'English'
  return code ? code : NO_GAME_LANGUAGE
}

// Asked only inside the shell; a failure counts as no language.
export async function detectGameLanguage(gameDir: string | null): Promise<string | null> {
  if (!hasNativeRuntime()) return null
  try {
    const code = await invokeCommand<unknown>('detect_game_language', { gameDir })
    return typeof code === 'string' ? code : null
  } catch {
    return null
  }
}

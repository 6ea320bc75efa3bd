// The name of the game language that Minecraft recorded, for display only.
export const NO_GAME_LANGUAGE = 'non définie (Minecraft ne l’a pas encore enregistrée)'

export function gameLanguageName(code: string | null | undefined): string {
  if (code === 'fr_fr') return 'Français'
  if (code === 'en_us') return 'English'
  return code ? code : NO_GAME_LANGUAGE
}

// The French texts of native failures, and the message of any thrown value.
export const OUTSIDE_SHELL_TEXT = 'Cette action native nécessite l’application desktop Ombrel Vale.'
export const UNKNOWN_NATIVE_ERROR = 'Erreur native inconnue'

// A rejected text is the native error itself; anything else is shown through its string form.
export function nativeErrorText(reason: unknown): string {
  const text = typeof reason === 'string' ? reason : reason instanceof Error ? reason.message : String(reason ?? '')
  return text === '' ? UNKNOWN_NATIVE_ERROR : text
}

export function errorMessage(error: unknown): string {
  if (error instanceof Error) return error.message
  return typeof error === 'string' ? error : String(error)
}

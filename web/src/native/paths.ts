// Joining folder paths with the base's own separator.
export function joinPath(base: string, ...parts: string[]): string {
  if (base === '') return parts.filter((p) => p !== '').join('/')
  const sep = base.includes('\\') ? '\\' : '/'
  const pieces = [base.replace(/[\\/]+$/, '')]
  for (const part of parts) {
    const trimmed = part.replace(/^[\\/]+|[\\/]+$/g, '')
    if (trimmed !== '') pieces.push(trimmed)
  }
  return pieces.join(sep)
}

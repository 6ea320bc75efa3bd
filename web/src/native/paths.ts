// Joining folder paths with the base's own separator, and the end of a path for display.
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

// The last `n` segments of a path, joined with "/".
export const lastSegments = (path: string, n: number) => path.split(/[\\/]/).filter(Boolean).slice(-n).join('/')

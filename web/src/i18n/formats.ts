// Display formats shared by every screen: dates for France in Paris time, sizes, and news text.
const LOCALE = 'fr-FR'
const TIME_ZONE = 'Europe/Paris'
const INVALID = '—'

function formatter(options: Intl.DateTimeFormatOptions) {
  const format = new Intl.DateTimeFormat(LOCALE, { timeZone: TIME_ZONE, ...options })
  return (value: Date | string | number): string => {
    const date = value instanceof Date ? value : new Date(value)
    return Number.isNaN(date.getTime()) ? INVALID : format.format(date)
  }
}

export const formatDateTime = formatter({ dateStyle: 'short', timeStyle: 'short' })
export const formatDate = formatter({ dateStyle: 'short' })
export const formatDayMonth = formatter({ day: '2-digit', month: 'short' })
export const formatTime = formatter({ timeStyle: 'medium' })

const KIB = 1024

export function formatBytes(bytes: number): string {
  if (bytes >= KIB ** 3) return `${(bytes / KIB ** 3).toFixed(2)} Go`
  if (bytes >= KIB ** 2) return `${(bytes / KIB ** 2).toFixed(2)} Mo`
  if (bytes >= KIB) return `${(bytes / KIB).toFixed(2)} Ko`
  return `${bytes} octets`
}

// The plain text of a news article; the result is only ever rendered as text.
export function htmlToText(html: string): string {
  if (!html) return ''
  return html
    .replace(/<(style|script)\b[^>]*>[\s\S]*?<\/\1\s*>/gi, '')
    .replace(/<br\s*\/?>/gi, '\n')
    .replace(/<\/p>/gi, '\n\n')
    .replace(/<\/li>/gi, '\n')
    .replace(/<li\b[^>]*>/gi, '• ')
    .replace(/<[^>]+>/g, '')
    .replace(/&nbsp;/g, ' ')
    .replace(/&amp;/g, '&')
    .replace(/&lt;/g, '<')
    .replace(/&gt;/g, '>')
    .replace(/&quot;/g, '"')
    .replace(/&#0?39;/g, "'")
    .replace(/\n{3,}/g, '\n\n')
    .trim()
}

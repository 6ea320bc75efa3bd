import { afterEach, describe, expect, test, vi } from 'vitest'

import { formatBytes, formatDate, formatDateTime, formatDayMonth, formatTime, htmlToText } from '../src/i18n/formats'
import { en, fr } from '../src/i18n/resources'

afterEach(() => window.localStorage.clear())

async function freshI18n(stored?: string) {
  vi.resetModules()
  if (stored !== undefined) window.localStorage.setItem('i18nextLng', stored)
  const m = await import('../src/i18n')
  m.initTranslations()
  return m
}

describe('translations', () => {
  test('both languages have the same 50 keys', () => {
    expect(Object.keys(fr)).toHaveLength(50)
    expect(Object.keys(en)).toEqual(Object.keys(fr))
  })

  test.each([
    [undefined, 'fr'],
    ['en', 'en'],
    ['en-US', 'fr'],
    ['de', 'fr'],
  ])('stored %s starts in %s', async (stored, language) => {
    const { i18n } = await freshI18n(stored)
    expect(i18n.language).toBe(language)
    expect(i18n.t('common.loading')).toBe(language === 'en' ? 'Loading...' : 'Chargement...')
  })

  test('setUiLanguage stores "fr" for anything but English; placeholders are not escaped', async () => {
    const { i18n, setUiLanguage, initTranslations } = await freshI18n()
    setUiLanguage('en')
    expect(window.localStorage.getItem('i18nextLng')).toBe('en')
    expect(i18n.t('sync.eta.hours', { hours: 1, minutes: 1 })).toBe('~1 h 1 min left')
    setUiLanguage('de')
    initTranslations()
    expect([i18n.language, window.localStorage.getItem('i18nextLng')]).toEqual(['fr', 'fr'])
    expect(i18n.t('game.exit.summary', { duration: '<b>2 min</b>', code: 'code de sortie 1' })).toBe(
      'Le jeu s’est arrêté après <b>2 min</b> (code de sortie 1).',
    )
  })
})

describe('formats', () => {
  // Node's and WebKit's ICU differ in spacing and month abbreviations: check the structure only.
  const winter = '2026-01-15T23:30:05Z'
  test.each([
    ['formatDateTime', formatDateTime, /^16\/01\/2026\D+00:30$/],
    ['formatDate', formatDate, /^16\/01\/2026$/],
    ['formatDayMonth', formatDayMonth, /^16 janv\.?$/],
    ['formatTime', formatTime, /^00:30:05$/],
  ])('%s in Paris time', (_name, fn, shape) => {
    expect(fn(winter)).toMatch(shape)
    expect(fn(new Date(winter))).toBe(fn(winter))
    expect(fn('pas une date')).toBe('—')
  })

  test.each([
    [512, '512 octets'],
    [1536, '1.50 Ko'],
    [1048575, '1024.00 Ko'],
    [1048576, '1.00 Mo'],
    [1073741824, '1.00 Go'],
  ])('formatBytes(%d) = %s', (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text)
  })

  test.each([
    ['', ''],
    ['<ul><li>Un</li><li>Deux</li></ul>', '• Un\n• Deux'],
    ['<p>A</p><p>B</p>', 'A\n\nB'],
    ['a<br>b<br/>c<br />d', 'a\nb\nc\nd'],
    ['<STYLE>p{}</STYLE><script type="x">\nalert(1)\n</Script>Texte', 'Texte'],
    ['&amp;lt;b&amp;gt; &quot;x&quot; l&#039;a l&#39;a&nbsp;!', '<b> "x" l\'a l\'a !'],
    ['<p>A</p>\n\n\n<p>B</p>', 'A\n\nB'],
    ['<img src=x onerror=alert(1)>Titre', 'Titre'],
  ])('htmlToText(%j)', (html, text) => {
    expect(htmlToText(html)).toBe(text)
  })
})

import { act } from 'react'
import { render, waitFor, within } from '@testing-library/react'
import { afterEach, describe, expect, test } from 'vitest'

import { BrandFavicon, BrandLogo } from './brand/Brand'

// The entry mounts inside act(); tell React this is a test environment.
(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true

afterEach(() => {
  document.body.innerHTML = ''
})

describe('page shell', () => {
  test('outside the shell the entry ends on the recovery screen, with the window buttons', async () => {
    document.body.innerHTML = '<div id="root"></div>'
    await act(async () => {
      await import('./main')
    })
    const root = document.getElementById('root')!
    await waitFor(() =>
      expect(within(root).getByRole('alert').textContent).toBe(
        'Données locales inaccessibles. Vérifiez les droits du dossier du launcher, puis réessayez.',
      ),
    )
    expect(within(root).getByRole('button', { name: 'Réessayer de charger mes données' })).toBeTruthy()
    expect(within(root).getAllByRole('button').map((b) => b.getAttribute('aria-label')).slice(0, 3)).toEqual([
      'minimize',
      'maximize',
      'close',
    ])
    const crest = within(root).getByAltText('Ombrel Vale')
    expect((crest as HTMLImageElement).style.width).toBe('140px')
    expect(root.querySelector('.splash .drag-strip')?.hasAttribute('data-ov-drag-region')).toBe(true)
  })

  test.each([
    ['crest with its glow by default', <BrandLogo />, '/brand/ombrel-logo-transparent.png', '60px', 'drop-shadow(0 0 12px rgba(212,160,23,0.5))'],
    ['crest without glow', <BrandLogo size={140} glow={false} />, '/brand/ombrel-logo-transparent.png', '140px', ''],
    ['favicon mark', <BrandFavicon />, '/brand/ombrel-favicon.png', '36px', ''],
  ])('%s', (_name, element, src, size, filter) => {
    const { getByAltText } = render(element)
    const img = getByAltText('Ombrel Vale') as HTMLImageElement
    expect(img.getAttribute('src')).toBe(src)
    expect(img.getAttribute('draggable')).toBe('false')
    expect(img.style.width).toBe(size)
    expect(img.style.height).toBe(size)
    expect(img.style.filter).toBe(filter)
  })
})

import { act } from 'react'
import { render, within } from '@testing-library/react'
import { afterEach, describe, expect, test } from 'vitest'

import { BrandFavicon, BrandLogo } from './brand/Brand'

// The entry mounts inside act(); tell React this is a test environment.
(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true

afterEach(() => {
  document.body.innerHTML = ''
})

describe('page shell', () => {
  test('the entry renders the brand splash into #root', async () => {
    document.body.innerHTML = '<div id="root"></div>'
    await act(async () => {
      await import('./main')
    })
    const root = document.getElementById('root')!
    const splash = root.querySelector('.splash')!
    expect(splash).not.toBeNull()
    expect(splash.querySelector('.drag-strip')?.hasAttribute('data-ov-drag-region')).toBe(true)

    const crest = within(root).getByAltText('Ombrel Vale')
    expect(crest.getAttribute('src')).toBe('/brand/ombrel-logo-transparent.png')
    expect(crest.getAttribute('draggable')).toBe('false')
    expect(crest.classList.contains('splash-crest')).toBe(true)
    expect((crest as HTMLImageElement).style.width).toBe('180px')
    expect((crest as HTMLImageElement).style.filter).toBe('')

    expect(within(root).getByRole('heading').textContent).toBe('OMBREL VALE')
    expect(splash.querySelector('.splash-rule')).not.toBeNull()
    expect(splash.querySelector('.splash-sub')?.textContent).toBe('Ombrel Vale Launcher')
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

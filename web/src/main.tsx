// The page's entry: translations, the theme and, until the screens arrive, the brand splash in #root.
import { StrictMode } from 'react'
import { createRoot } from 'react-dom/client'

import { BrandSplash } from './brand/BrandSplash'
import { TEST_BUILD } from './config'
import { initTranslations } from './i18n'
import './styles/theme.css'

initTranslations()
if (TEST_BUILD) void import('./testHooks').then((m) => m.installTestHooks())

const root = document.getElementById('root')
if (root) {
  createRoot(root).render(
    <StrictMode>
      <BrandSplash />
    </StrictMode>,
  )
}

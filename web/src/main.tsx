// The page's entry: the theme and, until the screens arrive, the brand splash in #root.
import { StrictMode } from 'react'
import { createRoot } from 'react-dom/client'

import { BrandSplash } from './brand/BrandSplash'
import './styles/theme.css'

const root = document.getElementById('root')
if (root) {
  createRoot(root).render(
    <StrictMode>
      <BrandSplash />
    </StrictMode>,
  )
}

// The page's entry: translations, the theme, the application root and the toast area in #root.
import { type CSSProperties, StrictMode } from 'react'
import { createRoot } from 'react-dom/client'
import { Toaster } from 'react-hot-toast'
import { I18nextProvider } from 'react-i18next'

import { TEST_BUILD } from './config'
import { App } from './frame/App'
import { i18n, initTranslations } from './i18n'
import './styles/theme.css'

initTranslations()
if (TEST_BUILD) void import('./testHooks').then((m) => m.installTestHooks())

const TOAST_STYLE: CSSProperties = {
  background: '#1c1812',
  color: '#f5e8c7',
  border: '1px solid rgba(212,160,23,0.38)',
  borderRadius: 3,
  font: '13px Inter, system-ui, sans-serif',
  boxShadow: 'var(--shadow-deep)',
  // An address longer than the toast breaks inside it.
  overflowWrap: 'anywhere',
}

// Below the title bar, clear of the window buttons.
const TOAST_AREA = { top: 56, right: 20 }

const root = document.getElementById('root')
if (root) {
  createRoot(root).render(
    <StrictMode>
      <I18nextProvider i18n={i18n}>
        <App />
        <Toaster
          position="top-right"
          containerStyle={TOAST_AREA}
          toastOptions={{
            duration: 4500,
            style: TOAST_STYLE,
            success: { iconTheme: { primary: '#d4a017', secondary: '#1c1812' } },
            error: { iconTheme: { primary: '#d97070', secondary: '#1c1812' } },
          }}
        />
      </I18nextProvider>
    </StrictMode>,
  )
}

// Route guards: a signed-in account and a finished setup before the launcher's screens.
import type { ReactNode } from 'react'
import { Link, Navigate, useSearchParams } from 'react-router-dom'

import { useAccountStore } from '../stores/accountStore'
import { useSettingsStore } from '../stores/settingsStore'
import { AppLayout, mainContent } from './AppLayout'

// Where the routes land from the page's empty address, as the guards below decide it.
export function startPath(mode: string, setupCompleted: boolean): string {
  if (mode === 'none') return '/login'
  return setupCompleted ? '/home' : '/wizard'
}

// Both guards of the launcher's screens, as one component: moving between a screen behind the setup and the
// support screen keeps the same layout mounted (its side bar, badges and checks) rather than building it again.
// Without an account or a finished setup, the support screen shows alone with its way back to the login; any
// other screen sends to the login or the setup.
export function ScreenGuard({ support = false, children }: { support?: boolean; children: ReactNode }) {
  const mode = useAccountStore((s) => s.state.mode)
  const setupCompleted = useSettingsStore((s) => s.settings.setupCompleted)
  if (mode !== 'none' && setupCompleted) return <AppLayout>{children}</AppLayout>
  if (support) {
    return (
      <div className="scroll texture-stone" style={{ height: '100%' }} {...mainContent}>
        <Link to="/login" className="ov-btn ov-btn-ghost ov-btn-sm" style={{ margin: 16 }}>
          ← Retour à la connexion
        </Link>
        {children}
      </div>
    )
  }
  return <Navigate to={mode === 'none' ? '/login' : '/wizard'} replace />
}

export function LoginGuard({ children }: { children: ReactNode }) {
  const mode = useAccountStore((s) => s.state.mode)
  const [params] = useSearchParams()
  if (mode !== 'none' && params.get('add') !== '1') return <Navigate to="/home" replace />
  return <>{children}</>
}

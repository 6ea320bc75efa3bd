// The shared layout of the guarded screens: sidebar with navigation and account menu, update banner, title bar.
import type { ReactNode } from 'react'
import { NavLink, useLocation } from 'react-router-dom'

import { useModpackUpdateCheck } from '../activity/modpackUpdateCheck'
import { useUpdateSnapshot } from '../activity/updateWatcher'
import { BrandFavicon } from '../brand/Brand'
import { DRAG_REGION_ATTRIBUTE } from '../brand/BrandSplash'
import { MAIN_CONTENT_ATTRIBUTE } from '../components/focusReturn'
import {
  IconHome,
  IconInstances,
  IconModpack,
  IconNews,
  IconServer,
  IconSettings,
  IconShield,
  IconUpdates,
} from '../components/icons'
import { useModpackStore } from '../stores/modpackStore'
import { AccountMenu } from './AccountMenu'
import { type NavIcon, navSections, pageTitle } from './navigation'
import { CriticalUpdateGate, UpdateBanner } from './UpdateBanner'

const ICONS: Record<NavIcon, (p: { size?: number }) => JSX.Element> = {
  home: IconHome,
  modpack: IconModpack,
  server: IconServer,
  news: IconNews,
  instances: IconInstances,
  updates: IconUpdates,
  settings: IconSettings,
  shield: IconShield,
}

const drag = { [DRAG_REGION_ATTRIBUTE]: '' }
// Where a closed dialog leaves the focus when its opener is gone: reachable by script, not by Tab.
export const mainContent = { [MAIN_CONTENT_ATTRIBUTE]: '', tabIndex: -1 }

function useBadges(): Record<string, string | undefined> {
  const update = useUpdateSnapshot()
  const modpack = useModpackUpdateCheck()
  const verification = useModpackStore((s) => s.verification)
  const status = useModpackStore((s) => s.status)
  const broken = verification !== null && verification.missing.length + verification.corrupted.length > 0
  return {
    '/updates': update.available ? '1' : undefined,
    '/modpack': modpack.updateAvailable || broken || status === 'failed' ? '!' : undefined,
  }
}

export function AppLayout({ children }: { children: ReactNode }) {
  const location = useLocation()
  const badges = useBadges()
  return (
    <>
      <div className="app-shell">
        <aside className="sidebar">
          <div className="brand" {...drag}>
            <BrandFavicon size={36} />
            <span {...drag}>Ombrel Vale</span>
          </div>
          <nav className="nav">
            {navSections().map((section) => (
              <div key={section.name}>
                <div className="nav-section-label">{section.name}</div>
                {section.items.map((item) => {
                  const Icon = ICONS[item.icon]
                  return (
                    <NavLink key={item.route} to={item.route} className={({ isActive }) => (isActive ? 'nav-item active' : 'nav-item')}>
                      <Icon />
                      <span className="grow">{item.label}</span>
                      {badges[item.route] && <span className="badge">{badges[item.route]}</span>}
                    </NavLink>
                  )
                })}
              </div>
            ))}
          </nav>
          <AccountMenu />
        </aside>
        <main className="main">
          <UpdateBanner />
          <div className="titlebar" {...drag}>
            <span className="crumbs" {...drag}>{`Ombrel Vale · ${pageTitle(location.pathname)}`}</span>
          </div>
          <div className="scroll texture-stone" {...mainContent}>
            {children}
          </div>
        </main>
      </div>
      <CriticalUpdateGate />
    </>
  )
}

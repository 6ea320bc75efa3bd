// The page's root: start-up (activity tracker, store loading with its recovery screen, session restore, language
// and presence mirrors, native events, showing the window), the splash once per session, and the routes.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react'
import toast from 'react-hot-toast'
import { HashRouter, Navigate, Route, Routes } from 'react-router-dom'

import { installActivityTracker } from '../activity/visibility'
import { MicrosoftSessionExpiredError, microsoftSession } from '../api/microsoftSession'
import { SplashScreen } from '../components/SplashScreen'
import { setUiLanguage } from '../i18n'
import { hasNativeRuntime, listenEvent } from '../native/bridge'
import { detectPlatform, setPresence } from '../native/commands'
import { startEarlyServerStatus } from '../screens/login/earlyStatus'
import { unconfiguredBuild } from '../config'
import { useAccountStore } from '../stores/accountStore'
import { type GameExitEvent, useGameExitStore } from '../stores/gameExitStore'
import { useModpackStore } from '../stores/modpackStore'
import { useProfileStore } from '../stores/profileStore'
import { useSettingsStore } from '../stores/settingsStore'
import type { DownloadProgress } from '../types/records'
import { AnimatedSplash, SPLASH_SHOWN_KEY } from './AnimatedSplash'
import { GameExitDialog } from './GameExitDialog'
import { LoginGuard, ScreenGuard, startPath } from './guards'
import { pageTitle } from './navigation'
import { HomeScreen } from '../screens/home/HomeScreen'
import { startHomeFirstLoad } from '../screens/home/homeFirstLoad'
import { ModpackScreen } from '../screens/modpack/ModpackScreen'
import { PendingScreen } from './PendingScreen'
import { type Openers, useOpenedLocation } from '../shared/screenOpening'
import { LoginScreen } from '../screens/login/LoginScreen'
import { SupportScreen } from '../screens/support/SupportScreen'
import { AdminScreen, openAdminScreen } from '../screens/admin/AdminScreen'
import { PatchNotesScreen } from '../screens/news/PatchNotesScreen'
import { openServerScreen, ServerScreen } from '../screens/server/ServerScreen'
import { SettingsScreen } from '../screens/settings/SettingsScreen'
import { ProfilesScreen } from '../screens/profiles/ProfilesScreen'
import { FirstRunWizard } from '../screens/wizard/FirstRunWizard'
import { openUpdatesScreen, UpdatesScreen } from '../screens/updates/UpdatesScreen'
import { windowAction, WindowButtons } from './WindowButtons'

export const LOADING_TEXT = 'Chargement de la configuration locale…'
export const LOAD_FAILED_TEXT =
  'Données locales inaccessibles. Vérifiez les droits du dossier du launcher, puis réessayez.'
export const SESSION_RESTORE_FAILED_TEXT =
  'Session temporairement indisponible. Réessayez de lancer le jeu dans un instant.'

// The saved Microsoft session renewed at start. A definitive expiry already sends the player to sign in again:
// only a passing failure is told.
export async function restoreSessionAtStart(
  ensure: () => Promise<unknown> = () => microsoftSession.ensureMicrosoftSession(),
  tell: (text: string) => void = (text) => toast.error(text),
): Promise<void> {
  try {
    await ensure()
  } catch (error) {
    if (!(error instanceof MicrosoftSessionExpiredError)) tell(SESSION_RESTORE_FAILED_TEXT)
  }
}

function splashAlreadyShown(): boolean {
  try {
    return window.sessionStorage.getItem(SPLASH_SHOWN_KEY) === '1'
  } catch {
    return false
  }
}

// The screen the page opens on: its address, or from an empty one where the guards send it.
function startsAt(): string {
  const path = window.location.hash.replace(/^#/, '')
  if (path !== '' && path !== '/') return path
  return startPath(useAccountStore.getState().state.mode, useSettingsStore.getState().settings.setupCompleted)
}

// The router's redirects run after a paint: from an empty address, the first screen is set before the router
// starts, so the frame after the splash already shows it.
function settleStartAddress(): void {
  const path = window.location.hash.replace(/^#/, '')
  if (path !== '' && path !== '/') return
  window.history.replaceState(window.history.state, '', `#${startsAt()}`)
}

function markSplashShown(): void {
  try {
    window.sessionStorage.setItem(SPLASH_SHOWN_KEY, '1')
  } catch {
    // no session storage: the splash shows again next time
  }
}

let frontendReadySent = false

// Asked while the stores load: the home screen's first requests need it the moment they are ready.
let platformAtStart: ReturnType<typeof detectPlatform> | null = null

// The built screens by route; the others show their page header.
const SCREENS: Record<string, () => JSX.Element> = {
  '/home': () => <HomeScreen />,
  '/modpack': () => <ModpackScreen />,
  '/admin': () => <AdminScreen />,
  '/news': () => <PatchNotesScreen />,
  '/server': () => <ServerScreen />,
  '/settings': () => <SettingsScreen />,
  '/profiles': () => <ProfilesScreen />,
  '/updates': () => <UpdatesScreen />,
}

function screenOf(path: string) {
  return SCREENS[path]?.() ?? <PendingScreen eyebrow="Ombrel Vale" title={pageTitle(path)} />
}

// The screens whose opening requests run before they show.
const OPENERS: Openers = {
  '/server': openServerScreen,
  '/updates': openUpdatesScreen,
  '/admin': openAdminScreen,
}

export function AppRoutes() {
  const location = useOpenedLocation(OPENERS)
  // While a new screen's opening runs, the shown screen is not rendered again.
  return useMemo(
    () => (
      <Routes location={location}>
        <Route path="/login" element={<LoginGuard><LoginScreen /></LoginGuard>} />
        {['/home', '/modpack', '/server', '/profiles', '/settings', '/news', '/updates', '/admin'].map((path) => (
          <Route key={path} path={path} element={<ScreenGuard>{screenOf(path)}</ScreenGuard>} />
        ))}
        <Route path="/support" element={<ScreenGuard support><SupportScreen /></ScreenGuard>} />
        <Route path="/launch" element={<Navigate to="/home" replace />} />
        <Route path="/wizard" element={<FirstRunWizard />} />
        <Route path="*" element={<Navigate to="/home" replace />} />
      </Routes>
    ),
    [location],
  )
}

export function App() {
  const [phase, setPhase] = useState<'loading' | 'failed' | 'loaded'>('loading')
  const [splashDone, setSplashDone] = useState(splashAlreadyShown)
  const settingsReady = useSettingsStore((s) => s.initialized)
  const profilesReady = useProfileStore((s) => s.initialized)
  const accountsReady = useAccountStore((s) => s.initialized)
  const language = useSettingsStore((s) => s.settings.general.language)
  const presence = useSettingsStore((s) => s.settings.general.discordRichPresence)
  const alive = useRef(true)

  useEffect(() => installActivityTracker(), [])

  useEffect(() => {
    if (hasNativeRuntime() && !platformAtStart) platformAtStart = detectPlatform()
  }, [])

  const load = useCallback(async () => {
    setPhase('loading')
    const results = await Promise.allSettled([
      useSettingsStore.getState().hydrate(),
      useProfileStore.getState().hydrate(),
      useAccountStore.getState().hydrate(),
    ])
    if (!alive.current) return
    if (results.some((r) => r.status === 'rejected')) {
      setPhase('failed')
      return
    }
    setPhase('loaded')
    if (useAccountStore.getState().state.mode === 'microsoft') void restoreSessionAtStart()
  }, [])

  useEffect(() => {
    alive.current = true
    void load()
    return () => {
      alive.current = false
    }
  }, [load])

  useEffect(() => {
    setUiLanguage(language)
  }, [language])

  useEffect(() => {
    if (settingsReady) void setPresence({ enabled: presence })
  }, [settingsReady, presence])

  useEffect(() => {
    let live = true
    const offs: Promise<() => void>[] = [
      listenEvent<DownloadProgress>('download_progress', (p) => live && useModpackStore.getState().setProgress(p)),
      // The failed sync's own dialog or box shows the text: no toast of its own, so it is told once.
      listenEvent<{ message?: string }>('launcher_error', (p) => {
        if (!live) return
        useModpackStore.getState().setError(p?.message ?? '')
      }),
      listenEvent<GameExitEvent>('minecraft_exited', (p) => live && useGameExitStore.getState().recordExit(p)),
    ]
    windowAction('show')
    return () => {
      live = false
      for (const off of offs) void off.then((f) => f())
    }
  }, [])

  const ready = phase === 'loaded' && settingsReady && profilesReady && accountsReady

  useEffect(() => {
    // The home screen follows the splash: its first refresh's requests are on the way while the splash shows.
    const signedInAndSetUp =
      startPath(useAccountStore.getState().state.mode, useSettingsStore.getState().settings.setupCompleted) === '/home'
    if (!ready || !hasNativeRuntime() || !signedInAndSetUp || startsAt() !== '/home') return
    void (platformAtStart ?? detectPlatform())
      .then((p) => startHomeFirstLoad(p.platform))
      .catch(() => {})
  }, [ready])

  useEffect(() => {
    // The sign-in screen follows the splash: its server status is on the way while the splash still shows.
    if (!ready || !hasNativeRuntime() || unconfiguredBuild() || startsAt().split('?')[0] !== '/login') return
    startEarlyServerStatus()
  }, [ready])

  useEffect(() => {
    if (!ready || frontendReadySent || !hasNativeRuntime()) return
    frontendReadySent = true
    // Read by the benchmarks: the time from navigation to the page being ready.
    performance.mark('ov-frontend-ready')
    void import('../native/shell/event')
      .then((m) => m.emit('frontend-ready'))
      .catch(() => {})
      .then(() => windowAction('show'))
  }, [ready])

  let view: JSX.Element
  if (!ready) {
    view =
      phase === 'failed' ? (
        <SplashScreen message={LOAD_FAILED_TEXT} onRetry={() => void load()} />
      ) : (
        <SplashScreen message={LOADING_TEXT} />
      )
  } else if (!splashDone) {
    view = (
      <AnimatedSplash
        ready
        onDone={() => {
          performance.mark('ov-splash-end')
          settleStartAddress()
          markSplashShown()
          setSplashDone(true)
        }}
      />
    )
  } else {
    view = (
      <HashRouter>
        <GameExitDialog />
        <AppRoutes />
      </HashRouter>
    )
  }

  return (
    <>
      <WindowButtons />
      {view}
    </>
  )
}

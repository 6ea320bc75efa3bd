// Fresh page modules for each test: the bridge, storage and stores keep module state between calls.
import { type ReactElement, useEffect } from 'react'
import { createRoot } from 'react-dom/client'
import { useNavigate } from 'react-router-dom'
import { vi } from 'vitest'

import { FakeIpc } from './fakeIpc'

export async function freshPage(options: { shell?: boolean } = {}) {
  vi.resetModules()
  FakeIpc.uninstall()
  const ipc = new FakeIpc()
  if (options.shell !== false) ipc.install()
  const [bridge, storage, vault, commands, registry, accounts, settings, profiles, modpack] = await Promise.all([
    import('../src/native/bridge'),
    import('../src/native/storage'),
    import('../src/native/vault'),
    import('../src/native/commands'),
    import('../src/native/manifestRegistry'),
    import('../src/stores/accountStore'),
    import('../src/stores/settingsStore'),
    import('../src/stores/profileStore'),
    import('../src/stores/modpackStore'),
  ])
  // The bridge loads the shell modules on first use; loading them here keeps that real-time wait out of tests
  // that run under fake timers.
  await Promise.all([import('../src/native/shell/core'), import('../src/native/shell/event'), import('../src/native/shell/open')])
  return { ipc, bridge, storage, vault, commands, registry, accounts, settings, profiles, modpack }
}

// Lets pending promise callbacks run.
export const settle = async (rounds = 10) => {
  for (let i = 0; i < rounds; i++) await Promise.resolve()
}

const live = new Set<() => void>()

// Mounts an element as the page does, outside act(): each effect runs on React's own schedule, so a test awaits
// what renders. The returned function unmounts it; whatever a test leaves mounted goes in `unmountLive`.
export function mountLive(element: ReactElement): () => void {
  const act = globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }
  const before = act.IS_REACT_ACT_ENVIRONMENT
  act.IS_REACT_ACT_ENVIRONMENT = false
  const container = document.body.appendChild(document.createElement('div'))
  const root = createRoot(container)
  root.render(element)
  const unmount = () => {
    if (!live.delete(unmount)) return
    root.unmount()
    container.remove()
    act.IS_REACT_ACT_ENVIRONMENT = before
  }
  live.add(unmount)
  return unmount
}

export function unmountLive(): void {
  for (const unmount of [...live].reverse()) unmount()
}

let navigate: (path: string) => void = () => {}

// Mounted inside the router, it lets `go` move the page as a link would.
export function Links(): null {
  const to = useNavigate()
  useEffect(() => {
    navigate = to
  }, [to])
  return null
}

export const go = (path: string) => navigate(path)

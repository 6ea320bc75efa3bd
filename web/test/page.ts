// Fresh page modules for each test: the bridge, storage and stores keep module state between calls.
import type { ReactElement } from 'react'
import { createRoot } from 'react-dom/client'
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

// Mounts an element as the page does, outside act(): each effect runs on React's own schedule, so a test awaits
// what renders.
export function mountLive(element: ReactElement): () => void {
  ;(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = false
  const container = document.body.appendChild(document.createElement('div'))
  const root = createRoot(container)
  root.render(element)
  return () => {
    root.unmount()
    container.remove()
  }
}

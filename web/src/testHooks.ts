// Test builds only: the stores and the bridge on window.__OV_TEST__, for WebDriver and the page harness.
import { updateWatcher } from './activity/updateWatcher'
import { apiGet, apiUrl } from './api/client'
import { hasNativeRuntime, invokeCommand, listenEvent, openExternalUrl } from './native/bridge'
import { readStored, writeStored } from './native/storage'
import { sanitizeNewsHtml } from './screens/news/sanitizeNewsHtml'
import { useAccountStore } from './stores/accountStore'
import { useGameExitStore } from './stores/gameExitStore'
import { useModpackStore } from './stores/modpackStore'
import { useProfileStore } from './stores/profileStore'
import { useSettingsStore } from './stores/settingsStore'

export function installTestHooks(): void {
  Object.defineProperty(window, '__OV_TEST__', {
    value: Object.freeze({
      stores: {
        account: useAccountStore,
        settings: useSettingsStore,
        profile: useProfileStore,
        modpack: useModpackStore,
        gameExit: useGameExitStore,
      },
      bridge: { hasNativeRuntime, invokeCommand, listenEvent, openExternalUrl },
      storage: { readStored, writeStored },
      api: { apiGet, apiUrl },
      news: { sanitizeNewsHtml },
      update: { refresh: () => updateWatcher.refresh({ force: true }) },
    }),
    configurable: false,
    writable: false,
  })
}

// Whether the launcher counts as hidden: the document is hidden or the launcher said it is inactive.
import { hasNativeRuntime, listenEvent } from '../native/bridge'

class Visibility extends EventTarget {
  private launcherActive = true
  private last: boolean | null = null

  get hidden(): boolean {
    return (typeof document !== 'undefined' && document.hidden) || !this.launcherActive
  }

  setLauncherActive(active: boolean): void {
    this.launcherActive = active
    this.recompute()
  }

  recompute(): void {
    const hidden = this.hidden
    if (typeof document !== 'undefined') document.documentElement.dataset.launcherInactive = hidden ? 'true' : 'false'
    if (this.last !== null && hidden !== this.last) this.dispatchEvent(new Event('visibilitychange'))
    this.last = hidden
  }

  resetTracking(): void {
    this.launcherActive = true
    this.last = null
    if (typeof document !== 'undefined') delete document.documentElement.dataset.launcherInactive
  }
}

export type VisibilitySource = Pick<EventTarget, 'addEventListener' | 'removeEventListener'> & { readonly hidden: boolean }

export const LauncherVisibility = new Visibility()

// Follows the document's visibility and the shell's "launcher-activity" event; yields its teardown.
export function installActivityTracker(): () => void {
  const onChange = () => LauncherVisibility.recompute()
  document.addEventListener('visibilitychange', onChange)
  LauncherVisibility.recompute()
  let unlisten: (() => void) | null = null
  let stopped = false
  if (hasNativeRuntime()) {
    void listenEvent<{ active?: unknown }>('launcher-activity', (payload) => {
      if (typeof payload?.active === 'boolean') LauncherVisibility.setLauncherActive(payload.active)
    }).then(async (off) => {
      if (stopped) return off()
      unlisten = off
      const { emit } = await import('../native/shell/event')
      await emit('frontend-activity-ready').catch(() => {})
    })
  }
  return () => {
    stopped = true
    document.removeEventListener('visibilitychange', onChange)
    unlisten?.()
    LauncherVisibility.resetTracking()
  }
}

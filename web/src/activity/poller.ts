// Periodic tasks that pause while the launcher is hidden: the period counts from a run's end, a hidden page
// aborts the run in flight, and becoming visible runs at once.
import { LauncherVisibility, type VisibilitySource } from './visibility'

export type PollTask = (signal: AbortSignal) => Promise<unknown>

export function ActivityAwarePoller(task: PollTask, intervalMs: number, visibility: VisibilitySource = LauncherVisibility) {
  let stopped = false
  let running: AbortController | null = null
  let rerun = false
  let timer: ReturnType<typeof setTimeout> | null = null

  const clearTimer = () => {
    if (timer !== null) clearTimeout(timer)
    timer = null
  }

  async function run(): Promise<void> {
    if (stopped || visibility.hidden || running) return
    const controller = new AbortController()
    running = controller
    try {
      await task(controller.signal)
    } catch {
      // each screen shows its own error state
    }
    running = null
    if (stopped || visibility.hidden) return
    if (rerun) {
      rerun = false
      void run()
      return
    }
    clearTimer()
    timer = setTimeout(() => {
      timer = null
      void run()
    }, intervalMs)
  }

  const onVisibility = () => {
    clearTimer()
    if (visibility.hidden) {
      rerun = false
      running?.abort()
      return
    }
    if (running) rerun = true
    else void run()
  }

  visibility.addEventListener('visibilitychange', onVisibility)
  void run()

  return function stop(): void {
    stopped = true
    clearTimer()
    running?.abort()
    visibility.removeEventListener('visibilitychange', onVisibility)
  }
}

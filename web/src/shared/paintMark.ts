// Performance marks read by the benchmarks through WebDriver, each set once, after the frame that shows it.
const marked = new Set<string>()

export function markAfterPaint(name: string): void {
  if (marked.has(name) || typeof performance.mark !== 'function') return
  marked.add(name)
  // The frame is painted once the callbacks of its animation frame have run.
  requestAnimationFrame(() => setTimeout(() => performance.mark(name), 0))
}

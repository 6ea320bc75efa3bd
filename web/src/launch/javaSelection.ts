// The choice of a Java runtime among the detected ones.
import type { JavaRuntime } from '../native/commands'

export function isUsableRuntime(runtime: JavaRuntime, major = 21): boolean {
  return runtime.exists === true && runtime.major === major && runtime.compatibleArchitecture !== false
}

// The configured one first (by its path, or as the detection's own "configured" entry), then the recommended one.
export function selectJavaRuntime(runtimes: readonly JavaRuntime[], configuredPath: string | null | undefined, major = 21): JavaRuntime | null {
  const usable = runtimes.filter((r) => isUsableRuntime(r, major))
  if (configuredPath) {
    const configured = usable.find((r) => r.path === configuredPath || r.source === 'configured')
    if (configured) return configured
  }
  return usable.find((r) => r.recommended) ?? usable[0] ?? null
}

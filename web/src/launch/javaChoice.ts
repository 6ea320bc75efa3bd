// The choice of a Java runtime among the detected ones, shared by the launch and the settings screens.
import type { JavaRuntime } from '../native/commands'

export const REQUIRED_JAVA_MAJOR = 21

const usable = (r: JavaRuntime, major: number) => r.exists === true && r.major === major && r.compatibleArchitecture !== false

export function selectJavaRuntime(
  runtimes: readonly JavaRuntime[] | null | undefined,
  configuredPath: string | null | undefined,
  major = REQUIRED_JAVA_MAJOR,
): JavaRuntime | null {
  const candidates = (runtimes ?? []).filter((r) => usable(r, major))
  if (configuredPath) {
    // A configured folder comes back resolved to its executable, so its source counts as much as its path.
    const configured = candidates.find((r) => r.path === configuredPath || r.source === 'configured')
    if (configured) return configured
  }
  return candidates.find((r) => r.recommended) ?? candidates[0] ?? null
}

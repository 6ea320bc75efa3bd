// The platform record the page uses: the native answer, or a guess from the browser's user agent.
export const SUPPORTED_PLATFORMS: readonly string[] = ['macos-arm64', 'macos-x64', 'windows-x64', 'linux-x64']

export interface PlatformInfo {
  os: string
  arch: string
  platform: string
  version: string
  name: string
  supported: boolean
  [member: string]: unknown
}

interface PlatformAnswer {
  os: string
  arch: string
  platform: string
  version: string
  name: string
  [member: string]: unknown
}

export function withSupport(record: PlatformAnswer): PlatformInfo {
  return { ...record, supported: SUPPORTED_PLATFORMS.includes(record.platform) }
}

export function guessPlatform(userAgent: string): PlatformInfo {
  const ua = userAgent.toLowerCase()
  const record = (os: string, arch: string, name: string) =>
    withSupport({ os, arch, platform: os === 'unknown' ? 'unknown' : `${os}-${arch}`, version: 'browser', name })
  if (ua.includes('mac')) return record('macos', ua.includes('arm') || ua.includes('apple') ? 'arm64' : 'x64', 'macOS')
  if (ua.includes('windows')) return record('windows', 'x64', 'Windows')
  if (ua.includes('linux')) {
    return record('linux', ua.includes('aarch64') || ua.includes('arm64') ? 'arm64' : 'x64', 'Linux')
  }
  return record('unknown', 'unknown', 'Unknown')
}

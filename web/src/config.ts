// The build settings the page was built with (read from the settings profile by the page's build).
export interface PageSettings {
  profile: string
  version: string
  launcherApiBase: string
  launcherApiHost: string
  uriScheme: string
  origins: Record<string, string>
  linkHosts: string[]
  linkDomains: string[]
  productSiteUrl: string
  communityInviteUrl: string
  privacyContact: string
  adoptiumSite: string
}

declare const __OV_SETTINGS__: PageSettings
declare const __OV_TEST_BUILD__: boolean

export const SETTINGS: PageSettings = __OV_SETTINGS__
export const TEST_BUILD: boolean = __OV_TEST_BUILD__

// Host names that must match exactly, and domains matched with their subdomains.
export const EXTERNAL_LINK_HOSTS: readonly string[] = SETTINGS.linkHosts
export const EXTERNAL_LINK_DOMAINS: readonly string[] = SETTINGS.linkDomains

// Set by the shell when the build's settings still hold placeholders: no server can be reached.
export interface UnconfiguredBuild {
  settingsFile: string
  placeholders: { setting: string; value: string }[]
}

declare global {
  interface Window {
    __OV_UNCONFIGURED_BUILD__?: UnconfiguredBuild
  }
}

export function unconfiguredBuild(): UnconfiguredBuild | null {
  if (typeof window === 'undefined') return null
  return window.__OV_UNCONFIGURED_BUILD__ ?? null
}

// Builds the page into OV_WEB_OUT_DIR (the build tree sets it) and runs its tests under jsdom.
import react from '@vitejs/plugin-react'
import { readFileSync } from 'node:fs'
import { dirname, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { defineConfig } from 'vitest/config'

const here = dirname(fileURLToPath(import.meta.url))

// The page's part of the build settings profile; Vitest and a bare `vite build` use the test profile.
function pageSettings() {
  const file = process.env.OV_SETTINGS_FILE ?? resolve(here, '../app_config/settings.test.json')
  const s = JSON.parse(readFileSync(file, 'utf8'))
  return {
    profile: s.profile as string,
    version: s.identity.version as string,
    launcherApiBase: s.network.launcher_api_base as string,
    launcherApiHost: s.web.link_hosts.launcher_api as string,
    uriScheme: s.web.uri_scheme as string,
    origins: s.web.origins as Record<string, string>,
    linkHosts: Object.values(s.web.link_hosts) as string[],
    linkDomains: Object.values(s.web.link_domains) as string[],
    productSiteUrl: s.links.product_site_url as string,
    communityInviteUrl: s.links.community_invite_url as string,
    privacyContact: s.links.privacy_contact as string,
    adoptiumSite: s.java.adoptium_site as string,
  }
}

const settings = pageSettings()

export default defineConfig({
  plugins: [react()],
  base: '/',
  define: {
    __OV_SETTINGS__: JSON.stringify(settings),
    __OV_TEST_BUILD__: JSON.stringify(settings.profile === 'test'),
  },
  build: {
    outDir: process.env.OV_WEB_OUT_DIR ?? 'dist',
    emptyOutDir: true,
    // The page is served from memory under a policy without inline code: no inline modules, no source maps.
    assetsInlineLimit: 0,
    sourcemap: false,
  },
  server: { port: 5173, strictPort: true },
  test: {
    environment: 'jsdom',
    // CI may run on two busy cores: jsdom's start and a file's first import of the whole page can take tens of
    // seconds there.
    testTimeout: 60_000,
    include: ['src/**/*.test.{ts,tsx}', 'test/**/*.test.{ts,tsx}'],
    setupFiles: ['test/setup.ts'],
  },
})

// Builds the page into OV_WEB_OUT_DIR (the build tree sets it) and runs its tests under jsdom.
import react from '@vitejs/plugin-react'
import { readFileSync } from 'node:fs'
import { availableParallelism } from 'node:os'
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

// How long a page test may take, set once for the whole suite; the waits inside a test share it (test/setup.ts).
const TEST_LIMIT_MS = 60_000
// The cores this run is given (CTest's PROCESSORS for the test), never more than the process may use.
const cores = Math.min(Number(process.env.OV_TEST_PROCESSORS) || availableParallelism(), availableParallelism())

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
    // One worker fewer than the cores given: the main process transforms the modules that the workers import.
    maxWorkers: Math.max(1, cores - 1),
    // CI may run on two busy cores: jsdom's start and a file's first import of the whole page can take tens of
    // seconds there.
    testTimeout: TEST_LIMIT_MS,
    hookTimeout: TEST_LIMIT_MS,
    provide: { testLimitMs: TEST_LIMIT_MS },
    include: ['src/**/*.test.{ts,tsx}', 'test/**/*.test.{ts,tsx}'],
    setupFiles: ['test/setup.ts'],
  },
})

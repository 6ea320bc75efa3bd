// Builds the page into OV_WEB_OUT_DIR (the build tree sets it) and runs its tests under jsdom.
import react from '@vitejs/plugin-react'
import { defineConfig } from 'vitest/config'

export default defineConfig({
  plugins: [react()],
  base: '/',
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
    include: ['src/**/*.test.{ts,tsx}'],
  },
})

// Builds the component gallery (test/gallery) for the page harness; it is never embedded.
import { defineConfig, mergeConfig } from 'vite'

import base from './vite.config.ts'

export default mergeConfig(
  base,
  defineConfig({
    root: 'test/gallery',
    publicDir: '../../public',
    build: { outDir: process.env.OV_GALLERY_OUT_DIR ?? '../../dist-gallery', emptyOutDir: true },
  }),
)

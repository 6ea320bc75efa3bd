// The raw text each manifest object arrived in: the signature covers that text's canonical form, which the
// page's own serialisation may not keep (integers above 2^53, "1.0").
import type { ModpackManifest } from '../types/records'

const rawTexts = new WeakMap<object, string>()

export function registerManifestRaw(manifest: ModpackManifest, raw: string): void {
  rawTexts.set(manifest, raw)
}

// The text to send as `manifestRaw`: the registered raw text, else the compact serialisation.
export function manifestRawOf(manifest: ModpackManifest): string {
  return rawTexts.get(manifest) ?? JSON.stringify(manifest)
}

// Parses a manifest text and keeps the text itself for the object it gives.
export function parseManifestRaw(raw: string): ModpackManifest {
  const manifest = JSON.parse(raw) as ModpackManifest
  registerManifestRaw(manifest, raw)
  return manifest
}

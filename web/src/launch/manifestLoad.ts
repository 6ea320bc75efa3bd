// The signed manifest from the launcher API, three tries, then the native cache of the last verified one.
import { getManifest } from '../api/endpoints'
import { hasNativeRuntime } from '../native/bridge'
import { loadCachedSignedManifest } from '../native/commands'
import { manifestRawOf, registerManifestRaw } from '../native/manifestRegistry'
import { errorMessage } from '../native/errorText'
import { useModpackStore } from '../stores/modpackStore'
import type { ModpackManifest } from '../types/records'
import { isSignatureRefusal } from './launchErrors'
import { delay } from './retry'

export interface ManifestLoad {
  manifest: ModpackManifest
  manifestRaw: string
  source: 'remote' | 'cache'
  cachedAt?: string
}

const WAITS_MS = [400, 800]

export const NO_OFFLINE_MANIFEST_TEXT =
  'Aucun manifest signé utilisable n’est enregistré sur cet ordinateur pour jouer hors ligne : une synchronisation en ligne est d’abord nécessaire.'

// The server did not give the manifest and no cached copy can stand in: the server's failure comes first, the
// missing copy second. The cache's own text stays on the error for whoever needs it.
export class ManifestUnavailable extends Error {
  readonly cacheFailure: string

  constructor(remote: unknown, cacheFailure: string) {
    super(`${errorMessage(remote) || 'Le manifest du modpack n’a pas pu être récupéré.'} ${NO_OFFLINE_MANIFEST_TEXT}`)
    this.name = 'ManifestUnavailable'
    this.cacheFailure = cacheFailure
  }
}

// A load started while the splash still shows, for the home screen that follows it; `settled` once it ended well.
let early: { platform: string; load: Promise<ManifestLoad>; settled: ManifestLoad | null } | null = null

// Starts the home screen's first manifest load ahead of its mount; the next load of the same platform takes
// it instead of sending a request of its own. Started once per page.
let earlyStarted = false
export function startEarlyManifestLoad(platform: string): Promise<ManifestLoad> | null {
  if (earlyStarted) return null
  earlyStarted = true
  const load = loadManifest(platform, false)
  const entry = { platform, load, settled: null as ManifestLoad | null }
  load.then(
    (done) => {
      entry.settled = done
    },
    () => {},
  )
  early = entry
  return load
}

// The early load's result when it has already ended well and has not been taken, without taking it.
export function earlyManifestLoaded(platform: string): ManifestLoad | null {
  return early && early.platform === platform ? early.settled : null
}

export async function fetchManifestWithFallback(platform: string, refresh = false): Promise<ManifestLoad> {
  if (early && early.platform === platform && !refresh) {
    const { load } = early
    early = null
    return load
  }
  return loadManifest(platform, refresh)
}

// Every screen that waits for the manifest learns from the store that a load ended without one.
function loadManifest(platform: string, refresh: boolean): Promise<ManifestLoad> {
  return tryLoadManifest(platform, refresh).catch((failure: unknown) => {
    useModpackStore.getState().setManifestFailed()
    throw failure
  })
}

async function tryLoadManifest(platform: string, refresh: boolean): Promise<ManifestLoad> {
  let last: unknown
  for (let attempt = 0; attempt <= WAITS_MS.length; attempt++) {
    if (attempt > 0) await delay(WAITS_MS[attempt - 1])
    try {
      const manifest = await getManifest(platform || undefined, refresh)
      return { manifest, manifestRaw: manifestRawOf(manifest), source: 'remote' }
    } catch (error) {
      last = error
    }
  }
  if (!hasNativeRuntime() || !platform) throw last
  let cached
  try {
    cached = await loadCachedSignedManifest(platform)
  } catch (failure) {
    const text = errorMessage(failure)
    // A copy refused for its signature is told as such: the advice is then not to play at all.
    if (isSignatureRefusal(text)) throw failure
    throw new ManifestUnavailable(last, text)
  }
  // The cache's own text goes on to every command, never a re-serialisation.
  registerManifestRaw(cached.manifest, cached.manifestRaw)
  return { manifest: cached.manifest, manifestRaw: cached.manifestRaw, source: 'cache', cachedAt: cached.cachedAt }
}

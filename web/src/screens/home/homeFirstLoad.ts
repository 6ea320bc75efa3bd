// The home screen's first refresh, begun while the splash shows: its manifest and news requests are on the
// way before the screen mounts, the first refresh takes both, and the screen's first frame shows what had
// already arrived.
import { getNews, type NewsArticle } from '../../api/endpoints'
import { earlyManifestLoaded, type ManifestLoad, startEarlyManifestLoad } from '../../launch/manifestLoad'
import { useModpackStore } from '../../stores/modpackStore'

export const HOME_NEWS_COUNT = 3

// The news of a refresh: the articles, or null for a failed request.
export const loadHomeNews = (): Promise<NewsArticle[] | null> => getNews(HOME_NEWS_COUNT).catch(() => null)

let early: { platform: string; news: Promise<NewsArticle[] | null>; settled: { value: NewsArticle[] | null } | null } | null =
  null

// Once per page, for the platform the home screen will detect. The manifest is stored as it arrives, so the
// screens' checks of it start with the home screen.
export function startHomeFirstLoad(platform: string): void {
  const load = startEarlyManifestLoad(platform)
  if (!load) return
  load.then(
    ({ manifest }) => {
      if (useModpackStore.getState().manifest === null) useModpackStore.getState().setManifest(manifest)
    },
    () => {},
  )
  const entry: NonNullable<typeof early> = { platform, news: loadHomeNews(), settled: null }
  void entry.news.then((value) => {
    entry.settled = { value }
  })
  early = entry
}

// The first refresh's news: the request begun early, taken once, else a request of its own.
export function takeHomeNews(): Promise<NewsArticle[] | null> {
  const entry = early
  early = null
  return entry ? entry.news : loadHomeNews()
}

// Both early requests when they have ended (the manifest well) and are not taken yet; nothing is taken.
export function homeFirstLoadDone(): { load: ManifestLoad; news: NewsArticle[] | null } | null {
  if (!early || !early.settled) return null
  const load = earlyManifestLoaded(early.platform)
  return load ? { load, news: early.settled.value } : null
}

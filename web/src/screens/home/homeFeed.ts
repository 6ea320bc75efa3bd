// The home screen's refresh every two minutes while the launcher is visible: the manifest and the patch notes.
import { useEffect, useLayoutEffect, useState } from 'react'

import { ActivityAwarePoller } from '../../activity/poller'
import { getNews, type NewsArticle } from '../../api/endpoints'
import { fetchManifestWithFallback, type ManifestLoad } from '../../launch/manifestLoad'
import { detectPlatform } from '../../native/commands'
import { errorMessage } from '../../native/errorText'
import { markAfterPaint } from '../../shared/paintMark'
import { useModpackStore } from '../../stores/modpackStore'
import type { ModpackManifest } from '../../types/records'
import { offlineNoteOf } from './homeFigures'
import { HOME_NEWS_COUNT, homeFirstLoadDone, takeHomeNews } from './homeFirstLoad'

export const HOME_REFRESH_MS = 120_000
const REFRESH_FAILED = 'Impossible d’actualiser le modpack. Vérifiez votre connexion et réessayez.'

const manifestOf = (platform: string | undefined): Promise<{ load: ManifestLoad | null; failure: unknown }> =>
  platform
    ? fetchManifestWithFallback(platform).then(
        (load) => ({ load, failure: null }),
        (failure: unknown) => ({ load: null, failure }),
      )
    : Promise.resolve({ load: null, failure: null })

export function useHomeFeed() {
  // The first refresh's requests began during the splash: what has arrived shows in the first frame.
  const [first] = useState(homeFirstLoadDone)
  const [manifest, setManifest] = useState<ModpackManifest | null>(first?.load.manifest ?? null)
  const [news, setNews] = useState<NewsArticle[]>(first?.news ?? [])
  const [newsFailed, setNewsFailed] = useState(first !== null && first.news === null)
  const [newsLoading, setNewsLoading] = useState(false)
  const [loading, setLoading] = useState(first === null)
  const [error, setError] = useState<string | null>(null)
  const [offlineNote, setOfflineNote] = useState<string | null>(() => offlineNoteOf(first?.load ?? null))

  const show = (m: ModpackManifest) => {
    setManifest(m)
    useModpackStore.getState().setManifest(m)
  }

  useEffect(
    () =>
      ActivityAwarePoller(async (signal) => {
        try {
          setError(null)
          const platform = await detectPlatform().catch(() => null)
          const [articles, { load, failure }] = await Promise.all([takeHomeNews(), manifestOf(platform?.platform)])
          if (signal.aborted) return
          if (load) show(load.manifest)
          // The load's own failure says what could not be reached.
          else setError((failure !== null && errorMessage(failure)) || REFRESH_FAILED)
          setLoading(false)
          setOfflineNote(offlineNoteOf(load))
          setNewsFailed(articles === null)
          setNews(Array.isArray(articles) ? articles : [])
        } catch (failure) {
          if (signal.aborted) return
          setError(errorMessage(failure) || 'Impossible de charger l’accueil.')
          setLoading(false)
        }
      }, HOME_REFRESH_MS),
    [],
  )

  // From the commit that shows it: passive effects run after that frame's paint.
  useLayoutEffect(() => {
    if (manifest) markAfterPaint('ov-home-manifest-painted')
  }, [manifest])

  const retryNews = async () => {
    setNewsLoading(true)
    try {
      const articles = await getNews(HOME_NEWS_COUNT)
      setNews(Array.isArray(articles) ? articles : [])
      setNewsFailed(false)
    } catch {
      setNewsFailed(true)
    } finally {
      setNewsLoading(false)
    }
  }

  return { manifest, show, loading, error, offlineNote, news, newsFailed, newsLoading, retryNews }
}

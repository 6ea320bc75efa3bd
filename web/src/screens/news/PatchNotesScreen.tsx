// The patch notes: the articles of the launcher API in the order received, the selected one rendered as
// sanitised HTML whose links open only through the allowlist.
import { type MouseEvent, useCallback, useEffect, useRef, useState } from 'react'

import { getNews, type NewsArticle } from '../../api/endpoints'
import { IconRefresh } from '../../components/icons'
import { formatDateTime, formatDayMonth, htmlToText } from '../../i18n/formats'
import { openExternalUrl } from '../../native/bridge'
import { errorMessage } from '../../native/errorText'
import { clickedLinkAddress, sanitizeNewsHtml } from './sanitizeNewsHtml'
import '../../styles/screens.css'

export function articleMeta(article: NewsArticle): string {
  const day = formatDayMonth(article.publishedAt ?? '').toUpperCase()
  const pinned = article.pinned ? ' · ÉPINGLÉ' : ''
  return `${day} · ${(article.category ?? '').toUpperCase()}${pinned}`
}

export const NEWS_FAILED_TEXT = 'Impossible de charger les patch notes.'

// What failed, then the client's own reason when it has one.
export const newsFailure = (failure: unknown) => {
  const reason = errorMessage(failure)
  return reason ? `${NEWS_FAILED_TEXT} ${reason}` : NEWS_FAILED_TEXT
}

export const articleExcerpt = (article: NewsArticle) => `${htmlToText(article.content ?? '').slice(0, 120)}…`

function ArticleBody({ article }: { article: NewsArticle }) {
  const onLink = (e: MouseEvent<HTMLDivElement>) => {
    if (e.type === 'auxclick' && e.button !== 1) return
    const address = clickedLinkAddress(e.target)
    if (address === null) return
    e.preventDefault()
    openExternalUrl(address)
  }
  return (
    <div
      className="news-article"
      onClick={onLink}
      onAuxClick={onLink}
      dangerouslySetInnerHTML={{ __html: sanitizeNewsHtml(article.fullContent || article.content || '') }}
    />
  )
}

export function PatchNotesScreen() {
  const [articles, setArticles] = useState<NewsArticle[]>([])
  const [selectedId, setSelectedId] = useState<string | null>(null)
  const [loading, setLoading] = useState(false)
  // An answer came: only then does an empty list mean that nothing is published.
  const [answered, setAnswered] = useState(false)
  const [error, setError] = useState<string | null>(null)
  const live = useRef(true)

  const load = useCallback(async () => {
    setLoading(true)
    setError(null)
    try {
      const list = await getNews()
      if (!live.current) return
      const received = Array.isArray(list) ? list : []
      setArticles(received)
      setAnswered(true)
      setSelectedId((id) => id ?? received[0]?.id ?? null)
    } catch (failure) {
      // Told once, in the box: the articles already shown stay.
      if (live.current) setError(newsFailure(failure))
    } finally {
      if (live.current) setLoading(false)
    }
  }, [])

  useEffect(() => {
    live.current = true
    void load()
    return () => {
      live.current = false
    }
  }, [load])

  const selected = articles.find((a) => a.id === selectedId) ?? articles[0]
  const pinnedCount = articles.filter((a) => a.pinned).length
  return (
    <div className="grid-stack" style={{ paddingTop: 24 }}>
      <header className="page-header row spread">
        <div>
          <div className="page-eyebrow">Royaume</div>
          <h1 className="page-title">Patch Notes</h1>
          <p className="page-subtitle">Les dernières annonces, nouveautés et corrections de Ombrel Vale.</p>
        </div>
        <button type="button" className="ov-btn ov-btn-ghost" disabled={loading} onClick={() => void load()}>
          <IconRefresh />
          {loading ? 'Chargement…' : 'Rafraîchir'}
        </button>
      </header>
      {error && (
        <div className="error-box row spread" role="alert">
          <span className="grow">{error}</span>
          <button type="button" className="ov-btn ov-btn-ghost ov-btn-sm" onClick={() => void load()}>
            Réessayer
          </button>
        </div>
      )}
      {(articles.length > 0 || !error) && (
        <div style={{ display: 'grid', gridTemplateColumns: '1fr 1.6fr', gap: 16, alignItems: 'start' }}>
          <section className="card">
            <div className="card-header">
              <span className="card-title">Articles</span>
              {articles.length > 0 && <span className="tag gold">{`${pinnedCount} ÉPINGLÉ(S)`}</span>}
            </div>
            <div className="card-body col">
              {articles.length === 0 ? (
                <p className="small muted">{answered ? 'Aucun patch note publié pour l’instant.' : 'Chargement…'}</p>
              ) : (
                articles.map((article) => (
                  <button
                    key={article.id}
                    type="button"
                    className="news-row row"
                    data-selected={article === selected ? 'true' : undefined}
                    style={{ borderLeft: article === selected ? '3px solid var(--gold)' : '3px solid transparent' }}
                    onClick={() => setSelectedId(article.id)}
                  >
                    {article.imageUrl ? (
                      <img className="news-thumb" src={article.imageUrl} alt="" loading="lazy" />
                    ) : (
                      <span className="news-thumb" />
                    )}
                    <span className="col grow" style={{ gap: 2, textAlign: 'left' }}>
                      <span className="news-meta">{articleMeta(article)}</span>
                      <span className="news-title">{article.title}</span>
                      <span className="news-excerpt">{articleExcerpt(article)}</span>
                    </span>
                  </button>
                ))
              )}
            </div>
          </section>
          <section className="card">
            {selected ? (
              <>
                <div className="card-header">
                  <span className="tag gold">{selected.category}</span>
                  <span className="small muted">{`Priorité ${selected.priority ?? ''}`}</span>
                </div>
                {selected.imageUrl && <img className="news-cover" src={selected.imageUrl} alt="" style={{ width: '100%' }} />}
                <div className="card-body col">
                  <h2 className="news-title" style={{ fontSize: 22 }}>{selected.title}</h2>
                  <span className="small muted">{`${selected.author ?? ''} · ${formatDateTime(selected.publishedAt ?? '')}`}</span>
                  <ArticleBody article={selected} />
                </div>
              </>
            ) : (
              <div className="card-body">
                <p className="small muted">Sélectionnez un patch note pour le lire.</p>
              </div>
            )}
          </section>
        </div>
      )}
    </div>
  )
}

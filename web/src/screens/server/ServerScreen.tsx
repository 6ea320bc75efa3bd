// The game server's status from the launcher API, asked every 60 s while the screen is open.
import { useCallback, useEffect, useRef, useState } from 'react'
import { Link } from 'react-router-dom'

import { getServerStatus, type ServerStatus } from '../../api/endpoints'
import { IconPlay, IconRefresh, OrnateCorner } from '../../components/icons'
import { formatTime } from '../../i18n/formats'
import { errorMessage } from '../../native/errorText'
import { useOpening } from '../../shared/screenOpening'
import { MANIFEST_UNAVAILABLE_LINE, manifestNameOr } from '../../shared/useModpack'
import { useModpackStore } from '../../stores/modpackStore'
import '../../styles/screens.css'

export const SERVER_REFRESH_MS = 60_000

export function serverState(status: ServerStatus | null): { label: string; dot: string } {
  if (status?.partial || status?.stale) return { label: 'Stats en cours de stabilisation', dot: 'warning' }
  if (status?.online) return { label: 'Serveur en ligne', dot: '' }
  return { label: 'Serveur injoignable', dot: 'offline' }
}

const orDash = (v: unknown) => (v === undefined || v === null || v === '' ? '—' : String(v))

export function playersLine(status: ServerStatus | null): string {
  return `${orDash(status?.players?.online)} / ${orDash(status?.players?.max)}`
}

export function serverSubtitle(status: ServerStatus | null): string {
  const first = status
    ? `${orDash(status.players?.online ?? 0)}/${orDash(status.players?.max)} joueurs · ${orDash(status.ping)} ms`
    : 'Statut serveur en attente.'
  return `${first} Connexion automatique au serveur au lancement.`
}

function PlayerCard({ status }: { status: ServerStatus | null }) {
  const list = status?.players?.list
  const details = status?.players?.details ?? []
  return (
    <section className="card">
      <div className="card-header">
        <span className="card-title">Joueurs en ligne</span>
        <span className="tag">{playersLine(status)}</span>
      </div>
      <div className="card-body">
        {!list || list.length === 0 ? (
          <p className="small muted">Aucune liste de joueurs publiée par le serveur.</p>
        ) : (
          <div className="grid-2">
            {list.map((name) => {
              const avatar = details.find((d) => d.name === name)?.avatarUrl
              return (
                <div key={name} className="player-row row">
                  {avatar ? (
                    <img className="player-avatar" src={avatar} alt="" />
                  ) : (
                    <span className="player-pip">{name.slice(0, 2).toUpperCase()}</span>
                  )}
                  <span className="grow">{name}</span>
                  <span className="small muted">Joueur</span>
                </div>
              )
            })}
          </div>
        )}
      </div>
    </section>
  )
}

export const STATUS_FAILED_TEXT = 'Impossible de récupérer le statut du serveur.'

interface StatusLoad {
  status?: ServerStatus
  error?: string
}

async function loadStatus(): Promise<StatusLoad> {
  try {
    return { status: await getServerStatus() }
  } catch (failure) {
    return { error: errorMessage(failure) || STATUS_FAILED_TEXT }
  }
}

// The opening load, asked as the address changes to this screen.
export const openServerScreen = loadStatus

export function ServerScreen() {
  const opening = useOpening<StatusLoad>('/server')
  const [status, setStatus] = useState<ServerStatus | null>(opening?.value?.status ?? null)
  const [loading, setLoading] = useState(opening !== null && !opening.settled)
  const [error, setError] = useState<string | null>(opening?.value?.error ?? null)
  const manifest = useModpackStore((s) => s.manifest)
  const manifestFailed = useModpackStore((s) => s.manifestFailed)
  // Only a check of the files against this manifest vouches for their integrity.
  const verified = useModpackStore((s) => s.manifest !== null && s.verification?.valid === true)
  const live = useRef(true)

  const show = useCallback((answer: StatusLoad) => {
    if (!live.current) return
    if (answer.status) setStatus(answer.status)
    else setError(answer.error ?? STATUS_FAILED_TEXT)
    setLoading(false)
  }, [])

  const load = useCallback(async () => {
    setLoading(true)
    setError(null)
    show(await loadStatus())
  }, [show])

  useEffect(() => {
    live.current = true
    // The opening load, when the navigation asked it, is this visit's first.
    if (!opening) void load()
    else if (!opening.settled) void opening.done.then(show)
    const timer = setInterval(() => void load(), SERVER_REFRESH_MS)
    return () => {
      live.current = false
      clearInterval(timer)
    }
  }, [load, show, opening])

  const state = serverState(status)
  const loaderType = (manifest?.modLoader as { type?: string } | undefined)?.type
  const pack = manifest?.pack as { expectedModsCount?: number } | undefined
  return (
    <div className="grid-stack" style={{ paddingTop: 24 }}>
      <header className="page-header">
        <div>
          <div className="page-eyebrow">Citadelle</div>
          <h1 className="page-title">Ombrel Vale</h1>
          <p className="page-subtitle">{serverSubtitle(status)}</p>
        </div>
      </header>
      {error && (
        <div className="error-box" role="alert">
          {error}
        </div>
      )}
      <section className="card server-hero">
        <OrnateCorner style={{ position: 'absolute', top: 4, left: 4 }} />
        <OrnateCorner style={{ position: 'absolute', top: 4, right: 4, transform: 'scaleX(-1)' }} />
        <OrnateCorner style={{ position: 'absolute', bottom: 4, left: 4, transform: 'scaleY(-1)' }} />
        <OrnateCorner style={{ position: 'absolute', bottom: 4, right: 4, transform: 'scale(-1)' }} />
        <div className="row spread card-body">
          <div className="col">
            <span className="row">
              <span className={`status-dot ${state.dot}`.trim()} />
              <strong>{state.label}</strong>
            </span>
            <span className="small muted">
              {status?.lastChecked ? `Dernier ping ${formatTime(status.lastChecked)}` : 'En attente de réponse'}
            </span>
          </div>
          <div className="row">
            <button type="button" className="ov-btn ov-btn-ghost" disabled={loading} onClick={() => void load()}>
              <IconRefresh />
              Rafraîchir
            </button>
            <Link to="/home" className="ov-btn ov-btn-primary ov-btn-lg">
              <IconPlay /> Lancer via launcher
            </Link>
          </div>
        </div>
      </section>
      <div className="grid-4">
        <div className="stat">
          <span>Joueurs</span>
          <span>{playersLine(status)}</span>
        </div>
        <div className="stat">
          <span>Latence</span>
          <span>{`${orDash(status?.ping)} ms`}</span>
        </div>
        <div className="stat">
          <span>Version</span>
          <span>{orDash(status?.version)}</span>
        </div>
        <div className="stat">
          <span>MOTD</span>
          <span>{status?.motd ? status.motd.slice(0, 24) : '—'}</span>
        </div>
      </div>
      <div className="grid-2">
        <PlayerCard status={status} />
        <div className="col" style={{ gap: 16 }}>
          <section className="card">
            <div className="card-header">
              <span className="card-title">Connexion sécurisée</span>
            </div>
            <div className="card-body col">
              <strong>Passe par le launcher pour lancer l’instance vérifiée Ombrel Vale.</strong>
              <p className="small">
                Le launcher se connecte automatiquement au serveur Ombrel Vale au lancement. Aucune configuration manuelle requise.
              </p>
              <div className="row tag-row">
                <span className="tag forest">Connexion auto</span>
                <span className="tag">Modpack requis</span>
                {manifest && <span className="tag gold">{manifest.name}</span>}
              </div>
              <Link to="/home" className="small">
                Lancer depuis l’accueil
              </Link>
            </div>
          </section>
          <section className="card">
            <div className="card-header">
              <span className="card-title">Mod loader</span>
            </div>
            <div className="card-body col">
              <strong>{manifest ? (loaderType === 'forge' ? 'Forge' : String(loaderType ?? '—')) : '—'}</strong>
              <span className="small muted">
                {manifest ? `${manifest.name} · ${pack?.expectedModsCount ?? '—'} mods serveur` : manifestNameOr(null, manifestFailed, MANIFEST_UNAVAILABLE_LINE)}
              </span>
              <div className="row tag-row">
                {/* Only a manifest names the loader it is compatible with. */}
                {manifest && <span className="tag forest">Compatible</span>}
                {verified && <span className="tag">Intégrité vérifiée</span>}
              </div>
            </div>
          </section>
        </div>
      </div>
    </div>
  )
}

// The sign-in screen: Microsoft sign-in through the system browser, the saved accounts, the server's status.
import { useEffect, useRef, useState } from 'react'
import toast from 'react-hot-toast'
import { Link, useNavigate, useSearchParams } from 'react-router-dom'

import { sameContent } from '../../activity/sameContent'
import { type ServerStatus } from '../../api/endpoints'
import { microsoftSession } from '../../api/microsoftSession'
import { BrandLogo, BrandMark } from '../../brand/Brand'
import { DRAG_REGION_ATTRIBUTE } from '../../brand/BrandSplash'
import { IconShield } from '../../components/icons'
import { Spinner } from '../../components/Spinner'
import { unconfiguredBuild } from '../../config'
import { errorMessage } from '../../native/errorText'
import { LEGAL_LINKS, openLegalLink } from '../../shared/legalLinks'
import { UNCONFIGURED_TAG, unconfiguredNotice } from '../../shared/unconfiguredBuild'
import { useAccountStore } from '../../stores/accountStore'
import { readServerStatus } from './earlyStatus'
import { SavedAccountsList } from './SavedAccountsList'
import { type CancelToken, runSignIn } from './signIn'
import '../../styles/screens.css'

export const STATUS_INTERVAL_MS = 30_000

export function serverTag(status: ServerStatus | null): string {
  if (!status) return 'Statut serveur en attente'
  if (status.online) return `Serveur en ligne · ${status.ping ?? '—'} ms`
  return 'Serveur injoignable'
}

export function serverSubtitle(status: ServerStatus | null): string {
  if (status?.players) {
    return `${status.players.online} / ${status.players.max} joueurs en ligne · connectez-vous pour rejoindre l'aventure.`
  }
  return 'Préparez votre aventure Ombrel Vale. Connectez-vous pour accéder au serveur.'
}

// The server's status, read at once and then every 30 s while `enabled` (a build without a server has none to
// wait for); an answer equal to the shown one sets nothing.
export function useServerStatusPoll(enabled: boolean): ServerStatus | null {
  const [status, setStatus] = useState<ServerStatus | null>(null)
  useEffect(() => {
    if (!enabled) return
    let live = true
    let shown: ServerStatus | null = null
    const show = (s: ServerStatus | null) => {
      if (!live || sameContent(shown, s)) return
      shown = s
      setStatus(s)
    }
    const read = () => readServerStatus().then(show, () => show(null))
    void read()
    const timer = setInterval(read, STATUS_INTERVAL_MS)
    return () => {
      live = false
      clearInterval(timer)
    }
  }, [enabled])
  return status
}

export function LoginScreen() {
  const [params] = useSearchParams()
  const addMode = params.get('add') === '1'
  const navigate = useNavigate()
  const signedIn = useAccountStore((s) => s.state.mode !== 'none')
  const [phase, setPhase] = useState<'none' | 'microsoft'>('none')
  const [error, setError] = useState<string | null>(null)
  // The running flow's own token: a flow cancelled and then replaced stops for good.
  const flow = useRef<CancelToken | null>(null)
  // The "browser opened" toast of the running flow: it goes when the flow ends or is cancelled.
  const opened = useRef<string | null>(null)
  const unconfigured = unconfiguredBuild()

  const status = useServerStatusPoll(!unconfigured)
  useEffect(
    () => () => {
      if (flow.current) flow.current.cancelled = true
    },
    [],
  )

  const signIn = async () => {
    if (flow.current) flow.current.cancelled = true
    const token: CancelToken = { cancelled: false }
    flow.current = token
    const mine = () => flow.current === token
    let openedToast: string | null = null
    setPhase('microsoft')
    setError(null)
    try {
      const answer = await runSignIn({
        start: async (flowId) => {
          await microsoftSession.startAuthFlow(flowId, addMode)
          if (token.cancelled) return
          openedToast = toast.success(
            addMode
              ? 'Navigateur ouvert. Choisissez le compte Microsoft à ajouter puis revenez.'
              : 'Navigateur ouvert. Validez votre compte Microsoft puis revenez.',
          )
          opened.current = openedToast
        },
        poll: (flowId) => microsoftSession.pollMicrosoftAuth(flowId),
        complete: (a) => microsoftSession.completeMicrosoftAuth(a),
        cancelled: () => token.cancelled,
      })
      if (answer?.session) {
        if (useAccountStore.getState().vaultDegraded) {
          toast.error('Connecté pour cette session. Le coffre local n’a pas enregistré le compte : reconnexion au prochain lancement.')
        } else {
          toast.success(`Connecté en tant que ${answer.session.username}.`)
        }
        // A first sign-in is moved on by the login guard; only an added account leaves from here.
        if (addMode) navigate('/home', { replace: true })
      }
    } catch (failure) {
      if (mine() && !token.cancelled) setError(errorMessage(failure) || 'Connexion Microsoft impossible.')
    } finally {
      // The browser's part is over, whatever the outcome.
      if (openedToast) toast.dismiss(openedToast)
      if (opened.current === openedToast) opened.current = null
      if (mine()) {
        flow.current = null
        setPhase('none')
      }
    }
  }

  const cancel = () => {
    if (flow.current) flow.current.cancelled = true
    flow.current = null
    if (opened.current) toast.dismiss(opened.current)
    opened.current = null
    setPhase('none')
  }

  const drag = { [DRAG_REGION_ATTRIBUTE]: '' }
  return (
    <div className="login-layout">
      <div className="drag-strip" {...drag} />
      <section className="login-art texture-stone">
        <span className="tag gold login-server-tag">
          {unconfigured ? UNCONFIGURED_TAG : serverTag(status)}
        </span>
        <BrandLogo size={280} className="login-crest" style={{ animation: 'flag-wave 6s ease-in-out 1' }} />
        <div className="login-art-caption">
          <div className="page-eyebrow">Ombrel Vale Pack</div>
          <h2 className="page-title">Connectez-vous pour rejoindre le serveur.</h2>
          <p className="page-subtitle">{serverSubtitle(status)}</p>
        </div>
      </section>
      <section className="login-panel">
        <BrandMark size={48} />
        <h1 className="login-title">OMBREL VALE</h1>
        <div className="login-subtitle">LAUNCHER</div>
        <div className="login-divider">◆</div>
        <SavedAccountsList />
        {unconfigured && (
          <div className="login-error" role="alert" data-testid="unconfigured-build">
            {unconfiguredNotice(unconfigured)}
          </div>
        )}
        <p className="login-notice">Le mode hors-ligne est désactivé. Ombrel Vale nécessite une connexion Microsoft valide.</p>
        {phase === 'microsoft' ? (
          <button type="button" className="ov-btn ov-btn-primary" onClick={cancel}>
            <Spinner />
            Annuler la connexion Microsoft
          </button>
        ) : (
          <button
            type="button"
            className="ov-btn ov-btn-primary"
            title="Connexion via votre compte Microsoft (Premium)."
            disabled={unconfigured !== null}
            onClick={() => void signIn()}
          >
            <IconShield />
            {addMode ? 'Ajouter un compte Microsoft' : 'Se connecter avec Microsoft'}
          </button>
        )}
        {signedIn && (
          <button
            type="button"
            className="ov-btn ov-btn-ghost"
            disabled={phase !== 'none'}
            onClick={() => void useAccountStore.getState().clear()}
          >
            Effacer la session locale
          </button>
        )}
        <Link to="/support" className="login-support-link">
          Impossible de se connecter ? Envoyer un rapport de support
        </Link>
        {error && (
          <div className="login-error" role="alert">
            {error}
          </div>
        )}
        <footer className="login-footer">
          <span>OMBREL VALE · NON AFFILIÉ À MOJANG/MICROSOFT</span>
          {LEGAL_LINKS.map((link) => (
            <button
              key={link.key}
              type="button"
              className="login-legal-link"
              onClick={() => openLegalLink(link.path)}
            >
              {link.label}
            </button>
          ))}
        </footer>
      </section>
    </div>
  )
}

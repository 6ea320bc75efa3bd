// The staff console: launch readiness and API health from the launcher API, with the staff key kept encrypted.
import { type ReactNode, useEffect, useRef, useState } from 'react'
import toast from 'react-hot-toast'

import { getAdminMetrics, getAdminReadiness } from '../../api/endpoints'
import { IconShield } from '../../components/icons'
import { formatDateTime } from '../../i18n/formats'
import { errorMessage } from '../../native/errorText'
import { useOpening } from '../../shared/screenOpening'
import {
  firstRoutes,
  lastErrors,
  type MetricsReport,
  type ReadinessReport,
  shown,
  statusPillClass,
  statusText,
  targetLabel,
  urlCheckSize,
} from './adminDisplay'
import { restoreAdminKey, saveAdminKey } from './adminKey'
import '../../styles/screens.css'

function Row({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="kv-row">
      <span>{label}</span>
      <span>{children}</span>
    </div>
  )
}

function Card({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="card">
      <div className="card-header">
        <span className="card-title">{title}</span>
      </div>
      <div className="card-body">{children}</div>
    </section>
  )
}

function ReadinessCards({ r }: { r: ReadinessReport }) {
  const checks = Object.entries(r.checks ?? {})
  const urlChecks = Object.entries(r.launcher?.urlChecks ?? {})
  const runtime = r.minecraftRuntime
  const bridge = r.harrowLink
  const warnings = r.modpack?.warnings ?? []
  return (
    <>
      <Card title="Checks lancement">
        {checks.map(([name, status]) => (
          <Row key={name} label={name}>
            <span className={statusPillClass(status)}>{statusText(status)}</span>
          </Row>
        ))}
        {(r.nextActions ?? []).length > 0 && (
          <>
            <h3 className="field-label" style={{ marginTop: 12 }}>Prochaines actions</h3>
            <ul className="small">
              {r.nextActions!.map((a) => (
                <li key={a}>{a}</li>
              ))}
            </ul>
          </>
        )}
        {runtime?.error && <p className="small danger-text">Minecraft : {runtime.error}</p>}
        {bridge?.error && <p className="small danger-text">HarrowLink : {bridge.error}</p>}
      </Card>
      <Card title="Runtime & bridge">
        <Row label="Minecraft">{runtime?.host !== undefined ? `${runtime.host}:${runtime.port ?? ''}` : '—'}</Row>
        <Row label="Latence MC">{runtime?.latencyMs !== undefined ? `${runtime.latencyMs} ms` : '—'}</Row>
        <Row label="HarrowLink configuré">{bridge?.configured ? 'Oui' : 'Non'}</Row>
        <Row label="HarrowLink HTTP">{shown(bridge?.httpStatus)}</Row>
        <p className="small muted">Base bridge : {bridge?.baseUrl || 'non configurée'}</p>
      </Card>
      <Card title="Téléchargements publics">
        {urlChecks.length === 0 ? (
          <p className="small muted">Active le mode profond pour contrôler les URLs.</p>
        ) : (
          urlChecks.map(([name, check]) => (
            <Row key={name} label={name}>
              {check.ok ? (
                <span className="status-pill success">{`OK · ${urlCheckSize(check)} o`}</span>
              ) : (
                <span className="status-pill danger">{check.error || 'Erreur'}</span>
              )}
            </Row>
          ))
        )}
      </Card>
      <Card title="Modpack publié">
        <Row label="Fichiers">{shown(r.modpack?.files)}</Row>
        <Row label="Mods publics">{shown(r.modpack?.mods)}</Row>
        <Row label="Source">{r.modpack?.sourceAvailable ? 'Disponible' : 'Absente'}</Row>
        <Row label="Warnings">{warnings.length}</Row>
        {warnings.length > 0 && (
          <ul className="small">
            {warnings.map((w) => (
              <li key={w}>{w}</li>
            ))}
          </ul>
        )}
      </Card>
    </>
  )
}

function MetricsCards({ m }: { m: MetricsReport }) {
  const routes = firstRoutes(m)
  const errors = lastErrors(m)
  return (
    <>
      <Card title="Santé API">
        <Row label="Requêtes">{shown(m.totalRequests)}</Row>
        <Row label="Erreurs">{shown(m.totalErrors)}</Row>
        <Row label="Taux erreur">{typeof m.errorRate === 'number' ? `${Math.round(m.errorRate * 100)}%` : '—'}</Row>
        <Row label="Latence moyenne">{`${shown(m.avgResponseMs)} ms`}</Row>
        <Row label="Auth Microsoft actives">{shown(m.activeAuthFlows)}</Row>
        <p className="small muted">API démarrée le {formatDateTime(m.startedAt ?? '')}</p>
      </Card>
      <Card title="Routes & erreurs">
        {routes.length === 0 ? (
          <p className="small muted">Aucune route enregistrée depuis le dernier boot API.</p>
        ) : (
          routes.map((route) => (
            <Row key={route.path} label={route.path}>
              {`${route.count} · ${route.avgMs} ms · ${route.errors} err.`}
            </Row>
          ))
        )}
        {errors.length > 0 && (
          <>
            <h3 className="field-label" style={{ marginTop: 12 }}>Dernières erreurs</h3>
            {errors.map((e, i) => (
              <Row key={`${e.timestamp}-${i}`} label={e.path}>
                <span className="status-pill danger">{e.statusCode}</span>
              </Row>
            ))}
          </>
        )}
      </Card>
    </>
  )
}

export const ADMIN_LOAD_FAILED_TEXT = 'Impossible de charger la readiness admin.'
export const ADMIN_KEY_REQUIRED_TEXT = 'Clé admin requise.'

interface ReportsOutcome {
  readiness?: ReadinessReport
  metrics?: MetricsReport
  error?: string
  // The store holds this key encrypted.
  saved: boolean
}

// One refresh with a key: saved first unless the store already holds it encrypted, then both reports.
async function loadReports(key: string, deep: boolean, saved: boolean): Promise<ReportsOutcome> {
  try {
    if (!saved) {
      await saveAdminKey(key)
      saved = true
    }
    const [r, m] = await Promise.all([getAdminReadiness(key, deep), getAdminMetrics(key)])
    return { readiness: r as ReadinessReport, metrics: m as MetricsReport, saved }
  } catch (failure) {
    const message = errorMessage(failure) || ADMIN_LOAD_FAILED_TEXT
    toast.error(message)
    return { error: message, saved }
  }
}

interface AdminOpening {
  found: { key: string; stored: boolean } | null
  key?: string
  outcome?: ReportsOutcome
}

// The mount's work, asked as the address changes to this screen: the stored key, then a refresh with it.
export async function openAdminScreen(): Promise<AdminOpening> {
  const found = await restoreAdminKey()
  if (found === null) return { found }
  const key = found.key.trim()
  if (!key) {
    toast.error(ADMIN_KEY_REQUIRED_TEXT)
    return { found }
  }
  return { found, key, outcome: await loadReports(key, true, found.stored && key === found.key) }
}

function storedKeyOf(opened: AdminOpening | undefined): string | null {
  if (!opened?.found) return null
  if (opened.outcome?.saved) return opened.key!
  return opened.found.stored ? opened.found.key : null
}

export function AdminScreen() {
  const opening = useOpening<AdminOpening>('/admin')
  const opened = opening?.value
  const [keyText, setKeyText] = useState(opened?.found?.key ?? '')
  const [readiness, setReadiness] = useState<ReadinessReport | null>(opened?.outcome?.readiness ?? null)
  const [metrics, setMetrics] = useState<MetricsReport | null>(opened?.outcome?.metrics ?? null)
  const [busy, setBusy] = useState(false)
  const [deep, setDeep] = useState(true)
  const [error, setError] = useState<string | null>(opened?.outcome?.error ?? null)
  const live = useRef(true)
  const deepRef = useRef(deep)
  // The key the native store holds encrypted, as this screen last read or saved it.
  const storedKey = useRef<string | null>(storedKeyOf(opened))
  deepRef.current = deep

  const show = (outcome: ReportsOutcome) => {
    if (!live.current) return
    if (outcome.error !== undefined) setError(outcome.error)
    else {
      setReadiness(outcome.readiness!)
      setMetrics(outcome.metrics!)
    }
    setBusy(false)
  }

  const refresh = async (given?: string) => {
    const key = (given ?? keyText).trim()
    if (!key) {
      toast.error(ADMIN_KEY_REQUIRED_TEXT)
      return
    }
    setBusy(true)
    setError(null)
    const outcome = await loadReports(key, deepRef.current, key === storedKey.current)
    if (outcome.saved) storedKey.current = key
    show(outcome)
  }

  useEffect(() => {
    live.current = true
    if (opening === null) {
      void restoreAdminKey().then((found) => {
        if (!live.current || found === null) return
        if (found.stored) storedKey.current = found.key
        setKeyText(found.key)
        void refresh(found.key)
      })
    } else if (!opening.settled) {
      // Shown before the opening answered: its key and reports arrive here.
      void opening.done.then((late) => {
        if (!live.current || late.found === null) return
        storedKey.current = storedKeyOf(late)
        setKeyText(late.found.key)
        if (late.outcome) show(late.outcome)
      })
    }
    return () => {
      live.current = false
    }
  }, [])

  const r = readiness
  return (
    <div className="grid-stack" style={{ paddingTop: 24 }}>
      <header className="page-header row spread">
        <div>
          <div className="page-eyebrow">Console staff</div>
          <h1 className="page-title">Readiness lancement</h1>
          <p className="page-subtitle">
            Vue protégée pour vérifier rapidement le launcher, le modpack, la cible Minecraft, HarrowLink et la santé API.
          </p>
        </div>
        <IconShield size={44} />
      </header>
      <div className="grid-2">
        <Card title="Accès admin">
          <div className="col">
            <p className="small muted">La clé reste stockée uniquement localement dans ce launcher.</p>
            <input
              className="ov-input"
              type="password"
              placeholder="API key backend"
              value={keyText}
              autoComplete="off"
              onChange={(e) => setKeyText(e.target.value)}
            />
            <label className="row small">
              <input type="checkbox" checked={deep} onChange={(e) => setDeep(e.target.checked)} />
              Vérification profonde des URLs de téléchargement
            </label>
            <button type="button" className="ov-btn ov-btn-primary" disabled={busy} onClick={() => void refresh()}>
              {busy ? 'Vérification…' : 'Rafraîchir'}
            </button>
            {error && (
              <p className="small danger-text" role="alert">
                {error}
              </p>
            )}
          </div>
        </Card>
        <Card title="État global">
          {!r ? (
            <p className="small muted">Renseigne la clé admin puis lance une vérification.</p>
          ) : (
            <>
              <div className="row spread">
                <span className={statusPillClass(r.overall)}>{(r.overall ?? '—').toUpperCase()}</span>
                <span className="small muted">Généré le {formatDateTime(r.generatedAt ?? '')}</span>
              </div>
              <Row label="Feed launcher">{shown(r.launcher?.version)}</Row>
              <Row label="Launcher attendu">{shown(r.launcher?.expectedVersion)}</Row>
              <Row label="Version feed">
                {r.launcher?.versionOk === false ? (
                  <span className="status-pill danger">EN RETARD</span>
                ) : (
                  <span className="status-pill success">OK</span>
                )}
              </Row>
              <Row label="Plateformes">{shown(r.launcher?.platforms?.length)}</Row>
              <Row label="Modpack">{shown(r.modpack?.version)}</Row>
              <Row label="Mods">{shown(r.modpack?.mods)}</Row>
              <Row label="Runtime MC">{r.minecraftRuntime?.reachable ? 'Joignable' : 'Arrêté'}</Row>
              <Row label="Cible">{`${shown(r.modpack?.minecraft)} · ${targetLabel(r.modpack)}`}</Row>
              <Row label="HarrowLink">{r.harrowLink?.reachable ? 'API OK' : 'À ouvrir'}</Row>
            </>
          )}
        </Card>
        {r && <ReadinessCards r={r} />}
        {metrics && <MetricsCards m={metrics} />}
      </div>
    </div>
  )
}

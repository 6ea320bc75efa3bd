// The support screen: the private ticket link, the connectivity test, the last modpack error, the support report
// with its upload, and the frequent questions.
import { useEffect, useRef, useState } from 'react'
import toast from 'react-hot-toast'

import { IconCheck, IconCopy, IconSignal } from '../../components/icons'
import { SETTINGS, unconfiguredBuild } from '../../config'
import { openExternalUrl } from '../../native/bridge'
import { getAppPaths, knownAppPaths } from '../../native/commands'
import { errorMessage } from '../../native/errorText'
import { generateSupportReport, type SupportReportResult } from '../../native/supportReport'
import { unconfiguredNotice } from '../../shared/unconfiguredBuild'
import { useAccountStore } from '../../stores/accountStore'
import { useModpackStore } from '../../stores/modpackStore'
import {
  type CheckResult,
  FAQ_ENTRIES,
  faqAnswer,
  formatReportSize,
  pendingChecks,
  runConnectivityChecks,
  unconfiguredChecks,
  uploadFailure,
  uploadSupportReport,
} from './support'
import '../../styles/screens.css'

const DOT: Record<CheckResult['status'], string> = { ok: '#5c7a4d', error: '#9c2a2a', pending: '#d4a017' }
const block = { maxWidth: 800, width: '100%' }

// The test starts as the card opens: its first paint already shows every check pending.
function ConnectivityCard() {
  const unconfigured = unconfiguredBuild()
  const [results, setResults] = useState<CheckResult[]>(unconfigured ? unconfiguredChecks : pendingChecks)
  const [testing, setTesting] = useState(!unconfigured)
  const live = useRef(true)

  const test = async () => {
    if (unconfigured) return
    setTesting(true)
    await runConnectivityChecks((r) => live.current && setResults(r))
    if (live.current) setTesting(false)
  }

  useEffect(() => {
    live.current = true
    void test()
    return () => {
      live.current = false
    }
  }, [])

  const done = results.length > 0 && results.every((r) => r.status !== 'pending')
  const allOk = results.every((r) => r.status === 'ok')
  return (
    <section className="card" style={block}>
      <div className="card-header">
        <span className="card-title row">
          <IconSignal /> Test de connectivité
        </span>
        <button type="button" className="ov-btn ov-btn-ghost ov-btn-sm" disabled={testing || !!unconfigured} onClick={() => void test()}>
          {testing ? 'Test en cours…' : 'Retester'}
        </button>
      </div>
      <div className="card-body col">
        {results.map((r) => (
          <div key={r.path} className="row connectivity-row" data-status={r.status}>
            <span className="dot" style={{ background: DOT[r.status] }} />
            <span className="grow">
              {r.label}
              {r.detail && <span className="mono small muted"> {r.detail}</span>}
            </span>
            <span className="mono">{r.status === 'pending' ? '…' : unconfigured ? '—' : `${r.latencyMs ?? '?'} ms`}</span>
          </div>
        ))}
        {done && (
          <p className="connectivity-summary">
            {unconfigured
              ? unconfiguredNotice(unconfigured)
              : allOk
                ? '✅ Tous les services sont accessibles. Si vous avez un problème, il est probablement local (Java, RAM, fichiers).'
                : '⚠️ Un ou plusieurs services sont indisponibles. Le problème peut venir du serveur. Réessayez dans quelques minutes ou contactez le staff.'}
          </p>
        )}
      </div>
    </section>
  )
}

async function copyText(text: string, ok: string, failed: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text)
    toast.success(ok)
    return true
  } catch {
    toast.error(failed)
    return false
  }
}

const mark = (yes: boolean) => (yes ? '✓' : '✗')

export const ARCHIVE_SENT_TEXT = 'Archive envoyée au support puis supprimée de cet ordinateur.'

interface ReportBoxProps {
  report: SupportReportResult
  // This archive was uploaded, and the upload removed it from the disk.
  sent: boolean
  showUpload: boolean
  uploading: boolean
  onUpload: () => void
}

function ReportBox({ report, sent, showUpload, uploading, onUpload }: ReportBoxProps) {
  const [copied, setCopied] = useState(false)
  useEffect(() => {
    if (!copied) return
    const timer = setTimeout(() => setCopied(false), 2000)
    return () => clearTimeout(timer)
  }, [copied])
  return (
    <div className="report-box col">
      <strong>✅ Rapport généré avec succès</strong>
      <div className="grid-2 small">
        <span>Fichiers: {report.fileCount}</span>
        <span>Taille: {formatReportSize(report.totalSizeBytes)}</span>
        <span>Logs launcher: {mark(report.includesLauncherLogs)}</span>
        <span>Logs Minecraft: {mark(report.includesMinecraftLogs)}</span>
        <span>Crash reports: {mark(report.includesCrashReports)}</span>
        <span>Infos système: {mark(report.includesSystemInfo)}</span>
      </div>
      {/* After the upload the archive is gone: its path would point at nothing. */}
      {sent ? (
        <p className="small muted report-sent">{ARCHIVE_SENT_TEXT}</p>
      ) : (
        <div className="row">
          <code className="mono grow report-path">{report.zipPath}</code>
          <button
            type="button"
            className="ov-btn ov-btn-ghost ov-btn-sm"
            title="Copier le chemin"
            onClick={() =>
              void copyText(report.zipPath, 'Chemin copié dans le presse-papiers', 'Impossible de copier le chemin').then(
                (ok) => ok && setCopied(true),
              )
            }
          >
            {copied ? <IconCheck size={14} /> : <IconCopy size={14} />}
          </button>
        </div>
      )}
      <p className="small muted">Partagez ce code avec le staff Ombrel Vale pour qu'ils puissent analyser votre problème.</p>
      {showUpload && (
        <button type="button" className="ov-btn ov-btn-primary" disabled={uploading} onClick={onUpload}>
          {uploading ? 'Envoi au support…' : 'Envoyer au support Ombrel'}
        </button>
      )}
    </div>
  )
}

function ReportCard({ modpackError }: { modpackError: string | null }) {
  const [generating, setGenerating] = useState(false)
  const [report, setReport] = useState<SupportReportResult | null>(null)
  const [uploading, setUploading] = useState(false)
  const [code, setCode] = useState<string | null>(null)
  const [sent, setSent] = useState<SupportReportResult | null>(null)

  const generate = async () => {
    setGenerating(true)
    try {
      const result = await generateSupportReport()
      setReport(result)
      toast.success(`Rapport généré : ${result.fileCount} fichiers (${formatReportSize(result.totalSizeBytes)})`)
    } catch (failure) {
      toast.error(errorMessage(failure) || 'Erreur lors de la génération du rapport')
    } finally {
      setGenerating(false)
    }
  }

  const upload = async () => {
    if (!report) return
    setUploading(true)
    try {
      const answer = await uploadSupportReport(report.zipPath, useAccountStore.getState().state)
      setCode(answer.code)
      setSent(report)
      toast.success(`Rapport uploadé ! Code: ${answer.code}`)
    } catch (failure) {
      toast.error(uploadFailure(failure, report.zipPath))
    } finally {
      setUploading(false)
    }
  }

  return (
    <section className="card" style={block}>
      <div className="card-header">
        <span className="card-title">Rapport de support</span>
      </div>
      <div className="card-body col">
        <p>Ce rapport collecte automatiquement les informations nécessaires au diagnostic :</p>
        <ul className="small">
          <li>Logs du launcher (démarrage, synchronisation, erreurs)</li>
          <li>Logs Minecraft (dernier lancement)</li>
          <li>Rapports de crash (crash-reports/)</li>
          <li>Informations système (OS, CPU, RAM)</li>
          <li>Configuration du launcher</li>
          {modpackError && <li className="danger-text">Dernière erreur modpack</li>}
        </ul>
        <p className="small muted">Aucune information personnelle (mots de passe, tokens) n'est incluse.</p>
        <button type="button" className="ov-btn ov-btn-primary" disabled={generating} onClick={() => void generate()}>
          {generating ? 'Collecte des données…' : 'Générer un rapport de support'}
        </button>
        {report && (
          <ReportBox report={report} sent={report === sent} showUpload={code === null} uploading={uploading} onUpload={() => void upload()} />
        )}
        {code && (
          <div className="code-box col">
            <span className="field-label">Code de support</span>
            <span className="support-code">{code}</span>
            <button
              type="button"
              className="ov-btn ov-btn-ghost ov-btn-sm"
              onClick={() => void copyText(code, 'Code copié !', 'Impossible de copier le code')}
            >
              Copier le code
            </button>
          </div>
        )}
      </div>
    </section>
  )
}

export function SupportScreen() {
  const modpackError = useModpackStore((s) => s.error)
  const [appDataDir, setAppDataDir] = useState(() => knownAppPaths()?.appDataDir ?? '')

  useEffect(() => {
    if (appDataDir) return
    let live = true
    getAppPaths().then(
      (paths) => live && setAppDataDir(paths.appDataDir),
      () => {},
    )
    return () => {
      live = false
    }
  }, [])

  return (
    <div className="grid-stack screen-column" style={{ paddingTop: 24 }}>
      <header className="page-header" style={block}>
        <div>
          <h1 className="page-title">Support & Aide</h1>
          <p className="page-subtitle">
            Vérifiez votre connexion, générez un rapport propre et trouvez les réponses aux problèmes courants.
          </p>
        </div>
      </header>
      <section className="card" style={block}>
        <div className="card-header">
          <span className="card-title">Ticket privé Discord</span>
        </div>
        <div className="card-body col">
          <p>
            Le support passe désormais par le système de tickets Discord. Le bot demande ton pseudo Minecraft et ton
            message, puis crée un fil privé visible uniquement par toi et le staff.
          </p>
          <p>
            Si ton compte est lié avec <code>/link</code>, ton pseudo et ton UUID vérifiés sont ajoutés automatiquement.
            Sinon, le bot te demandera ton pseudo actuel.
          </p>
          <button type="button" className="ov-btn ov-btn-primary ov-btn-lg" onClick={() => openExternalUrl(SETTINGS.communityInviteUrl)}>
            Ouvrir un ticket privé sur Discord
          </button>
        </div>
      </section>
      <ConnectivityCard />
      {modpackError && (
        <div className="error-box" role="alert" style={block}>
          <strong>Dernière erreur détectée</strong>
          <p>{modpackError}</p>
          <p className="small">Cette erreur sera incluse dans le rapport de support.</p>
        </div>
      )}
      <ReportCard modpackError={modpackError} />
      <section style={block} className="col">
        <div className="section-title-row">
          <span className="section-title">Questions fréquentes</span>
          <span className="section-rule" />
        </div>
        {FAQ_ENTRIES.map((entry) => (
          <div key={entry.question} className="card faq-card">
            <div className="card-body col">
              <strong>{entry.question}</strong>
              <p className="small">{faqAnswer(entry, appDataDir)}</p>
            </div>
          </div>
        ))}
      </section>
      <footer className="screen-footer" style={block}>
        OMBREL VALE · SUPPORT
      </footer>
    </div>
  )
}

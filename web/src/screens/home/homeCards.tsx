// The home screen's cards: the sanction notice, the launch card, the four figures, the patch notes and the
// modpack status with the launcher's update.
import { Link } from 'react-router-dom'

import type { ModpackUpdateCheck } from '../../activity/modpackUpdateCheck'
import type { UpdateSnapshot } from '../../activity/updateWatcher'
import { updateActionLabels } from '../../activity/versions'
import type { NewsArticle } from '../../api/endpoints'
import { BrandLogo } from '../../brand/Brand'
import { formatBytes, formatDateTime, formatDayMonth, htmlToText } from '../../i18n/formats'
import type { LaunchControllerState } from '../../launch/launchController'
import { hasNativeRuntime } from '../../native/bridge'
import type { DetailedSystemInfo } from '../../native/systemInfo'
import { MANIFEST_UNAVAILABLE_LINE, manifestNameOr } from '../../shared/useModpack'
import type { AuthState, ModpackManifest } from '../../types/records'
import { UPDATE_HELD_BY_LAUNCH } from './backgroundLaunch'
import type { useHomeActions } from './homeActions'
import { dash, launcherVersionText, launchTooltip, modCount, modpackBarWidth, NEWS_FAILED, packFigures, packTag, systemRamText } from './homeFigures'
import type { useSanctions } from './homeSanctions'
import { LaunchButton } from './LaunchButton'
import type { ShownStatus } from './launcherStatus'

type HomeActions = ReturnType<typeof useHomeActions>

export function SanctionCard({ account, sanctions, record, recordLoading, loadRecord }: { account: AuthState } & ReturnType<typeof useSanctions>) {
  if (!sanctions?.ban?.active) return null
  return (
    <div className="card danger-box" role="alert">
      <p>Une sanction est active sur ce compte. Tu peux toujours lancer le jeu — les règles du serveur s’appliquent en jeu.</p>
      {account.mode === 'microsoft' && !record && (
        <button type="button" className="ov-btn ov-btn-ghost ov-btn-sm" onClick={() => void loadRecord()} disabled={recordLoading}>
          {recordLoading ? 'Chargement…' : 'Voir mon dossier'}
        </button>
      )}
      {record?.ban?.active && (
        <div>
          {record.ban.reason && <p>Motif : {record.ban.reason}</p>}
          <p>{record.ban.expiresAt ? `Fin prévue : ${formatDateTime(record.ban.expiresAt)}` : 'Durée : permanente'}</p>
          {(record.warnings ?? 0) > 0 && <p>Avertissements : {record.warnings}</p>}
          <p>Pour contester, contacte le staff sur Discord avec ton pseudo.</p>
        </div>
      )}
    </div>
  )
}

export interface LaunchCardProps {
  manifest: ModpackManifest | null
  // A load ended without a manifest.
  unavailable: boolean
  deltaUpdates: boolean
  server: ShownStatus | null
  tooltip: { critical: boolean; signedIn: boolean; loading: boolean }
  canLaunch: boolean
  lowMemory: string | null
  controller: LaunchControllerState
  actions: HomeActions
}

// The lead card: the server's state, the pack's size, the launch and file actions, and the low-memory advice.
export function LaunchCard({ manifest, unavailable, deltaUpdates, server, tooltip, canLaunch, lowMemory, controller, actions }: LaunchCardProps) {
  const online = server?.online === true
  return (
    <div className="card row spread hero-card">
      <div className="col grow">
        <div className="row tag-row">
          <span className={`tag ${online ? 'forest' : ''}`}>{online ? 'Serveur en ligne' : 'Serveur injoignable'}</span>
          {manifest && <span className="tag gold">{manifest.name}</span>}
        </div>
        <h2 className="card-title">{manifest?.name ?? 'Ombrel Vale'}</h2>
        <p>
          {`${packFigures(manifest, unavailable)} · Delta updates ${deltaUpdates ? 'activés' : 'désactivés'}.`}
          {server ? ` Latence: ${server.ping !== undefined ? `${server.ping} ms` : '—'}` : ''}
        </p>
        <div className="row action-row">
          <LaunchButton
            title={launchTooltip({ ...tooltip, manifest: manifest !== null })}
            disabled={!canLaunch || controller.dialogOpen || controller.launching || controller.lowSpecSaving}
            onLaunch={() => void controller.launchGame()}
          />
          <button type="button" className="ov-btn ov-btn-ghost" disabled={!manifest || actions.verifying} onClick={actions.verify}>
            {actions.verifying ? 'Vérification…' : 'Vérifier les fichiers'}
          </button>
          <button type="button" className="ov-btn ov-btn-ghost" disabled={!manifest || actions.repairing} onClick={actions.repair}>
            {actions.repairing ? 'Réparation…' : 'Réparer le jeu'}
          </button>
          <Link to="/modpack" className="ov-btn ov-btn-ghost">
            Gérer le modpack
          </Link>
        </div>
        {lowMemory && (
          <div className="card gold-box action-row">
            <p>{lowMemory}</p>
            <button type="button" className="ov-btn ov-btn-sm ov-btn-primary" disabled={controller.lowSpecSaving} onClick={() => void actions.switchLowSpec()}>
              {controller.lowSpecSaving ? 'Enregistrement…' : 'Activer le mode PC peu puissant'}
            </button>
            <Link to="/settings" className="ov-btn ov-btn-sm ov-btn-ghost">
              Régler la mémoire
            </Link>
          </div>
        )}
      </div>
      <BrandLogo size={140} />
    </div>
  )
}

export function StatsRow({ server, system, manifest }: { server: ShownStatus | null; system: DetailedSystemInfo | null; manifest: ModpackManifest | null }) {
  const online = server?.online === true
  const mcVersion = (manifest?.minecraft as { version?: string } | undefined)?.version
  return (
    <div className="grid-4">
      <div className="stat">
        <span>Joueurs en ligne</span>
        <strong>{server?.players ? `${server.players.online} / ${server.players.max}` : '—'}</strong>
        <small>{online ? 'En ligne' : 'Hors ligne'}</small>
      </div>
      <div className="stat">
        <span>Latence</span>
        <strong>{dash(server?.ping)} ms</strong>
      </div>
      <div className="stat">
        <span>CPU</span>
        <strong>{dash(system?.cpuCores)} coeurs</strong>
        <small>{dash(system?.cpuName)}</small>
      </div>
      <div className="stat">
        <span>Version Minecraft</span>
        <strong>{dash(mcVersion)}</strong>
        <small>{manifest ? `${modCount(manifest)} mods` : '—'}</small>
      </div>
    </div>
  )
}

export interface PatchNotesCardProps {
  news: NewsArticle[]
  newsFailed: boolean
  newsLoading: boolean
  retryNews: () => Promise<void>
}

export function PatchNotesCard({ news, newsFailed, newsLoading, retryNews }: PatchNotesCardProps) {
  return (
    <div className="card">
      <div className="card-header">
        <h3 className="card-title">Patch Notes</h3>
        <span className="tag">{`${news.length} ARTICLE${news.length > 1 ? 'S' : ''}`}</span>
      </div>
      {newsFailed && (
        <div className="news-failed" role="alert">
          <p>{NEWS_FAILED}</p>
          <button type="button" className="ov-btn ov-btn-ghost ov-btn-sm" disabled={newsLoading} onClick={() => void retryNews()}>
            {newsLoading ? 'Chargement…' : 'Réessayer'}
          </button>
        </div>
      )}
      {!newsFailed && news.length === 0 && <p className="card-body">Aucun patch note publié pour le moment.</p>}
      {news.slice(0, 4).map((a) => (
        <Link key={a.id} to="/news" className="row news-row">
          {a.imageUrl ? <img className="news-thumb" src={a.imageUrl} alt="" loading="lazy" /> : <span className="news-thumb" />}
          <span className="col">
            <small>{`${a.publishedAt ? formatDayMonth(a.publishedAt).toUpperCase() : ''} · ${(a.category ?? '').toUpperCase()}`}</small>
            <strong>{a.title}</strong>
            <span>{`${htmlToText(a.content ?? '').slice(0, 140)}…`}</span>
          </span>
        </Link>
      ))}
    </div>
  )
}

export interface ModpackStatusCardProps {
  manifest: ModpackManifest | null
  // A load ended without a manifest.
  unavailable: boolean
  size: number
  files: number
  system: DetailedSystemInfo | null
  modpackCheck: ModpackUpdateCheck
  update: UpdateSnapshot
  controller: LaunchControllerState
  actions: HomeActions
}

// The pack's sync state and size, the machine's memory, and inside the shell the launcher's version and update.
export function ModpackStatusCard({ manifest, unavailable, size, files, system, modpackCheck, update, controller, actions }: ModpackStatusCardProps) {
  const sourceAvailable = (manifest?.pack as { sourceAvailable?: boolean } | undefined)?.sourceAvailable !== false
  const [tag, tone] = packTag(manifest, unavailable)
  const labels = updateActionLabels(update.installMode, update.version)
  return (
    <div className="card">
      <div className="card-header">
        <h3 className="card-title">Statut Modpack</h3>
        <span className={`tag ${tone}`.trim()}>{tag}</span>
      </div>
      <div className="card-body col">
        {/* Without a manifest its figures are unknown, not zero. */}
        <p>
          <strong>{manifestNameOr(manifest, unavailable, MANIFEST_UNAVAILABLE_LINE)}</strong>
          {manifest && ` ${files} fichiers`}
        </p>
        <div className="progress">
          <div
            className="progress-fill"
            style={{ width: manifest ? modpackBarWidth(sourceAvailable, modpackCheck.installState, modpackCheck.updateAvailable) : '0%' }}
          />
        </div>
        <p>Taille totale {manifest ? formatBytes(size) : '—'}</p>
        <p>
          RAM Système{' '}
          {system ? systemRamText(system) : '—'}
        </p>
        {hasNativeRuntime() && (
          <div className="col">
            <p>{launcherVersionText(update.currentVersion, update.version, update.available)}</p>
            {update.available && update.critical && <p>Mise à jour de sécurité critique — installe-la maintenant.</p>}
            {update.available && <p>{actions.handoff ?? controller.handoff ?? labels.help}</p>}
            {update.available && (
              <button
                type="button"
                className="ov-btn ov-btn-primary ov-btn-sm"
                disabled={actions.updating || controller.installing || controller.launching}
                title={controller.launching ? UPDATE_HELD_BY_LAUNCH : undefined}
                onClick={() => void actions.installUpdate()}
              >
                {actions.updating ? labels.busyLabel : labels.label}
              </button>
            )}
          </div>
        )}
        <div className="row">
          <Link to="/modpack" className="ov-btn ov-btn-ghost ov-btn-sm">
            Vérifier
          </Link>
          <button
            type="button"
            className="ov-btn ov-btn-ghost ov-btn-sm"
            disabled={!manifest || actions.syncBusy}
            title={actions.syncTitle}
            onClick={() => void actions.syncPack()}
          >
            {actions.syncing ? 'Synchronisation…' : 'Synchroniser'}
          </button>
        </div>
      </div>
    </div>
  )
}

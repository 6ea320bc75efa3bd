// The "/home" route: greeting, modpack and server state, resources, patch notes, the launcher's update and
// the "Lancer le Jeu" button.
import { useEffect, useLayoutEffect, useMemo, useState } from 'react'
import toast from 'react-hot-toast'
import { Link } from 'react-router-dom'

import { useModpackUpdateCheck } from '../../activity/modpackUpdateCheck'
import { ActivityAwarePoller } from '../../activity/poller'
import { sameContent } from '../../activity/sameContent'
import { useUpdateSnapshot } from '../../activity/updateWatcher'
import { updateActionLabels } from '../../activity/versions'
import { getMySanctions, getNews, getSanctionsStatus, type NewsArticle } from '../../api/endpoints'
import { BrandLogo } from '../../brand/Brand'
import { DownloadDialog } from '../../components/DownloadDialog'
import { formatBytes, formatDateTime, formatDayMonth, htmlToText } from '../../i18n/formats'
import { installOfferedUpdate, useLaunchController } from '../../launch/launchController'
import { fetchManifestWithFallback, type ManifestLoad } from '../../launch/manifestLoad'
import { type LaunchMemoryConfig, lowMemoryWarning, resolveLaunchMemory } from '../../launch/memory'
import { hasNativeRuntime } from '../../native/bridge'
import { detectPlatform, GameService } from '../../native/commands'
import { errorMessage } from '../../native/errorText'
import type { DetailedSystemInfo } from '../../native/systemInfo'
import { markAfterPaint } from '../../shared/paintMark'
import { useModpack, usePlatform } from '../../shared/useModpack'
import { useAccountStore } from '../../stores/accountStore'
import { useModpackStore } from '../../stores/modpackStore'
import { useProfileStore } from '../../stores/profileStore'
import { useSettingsStore } from '../../stores/settingsStore'
import type { ModpackManifest } from '../../types/records'
import { repairFiles, verifyFiles } from './homeActions'
import { HOME_NEWS_COUNT, homeFirstLoadDone, takeHomeNews } from './homeFirstLoad'
import { LaunchDialog, LaunchErrorDialog } from './LaunchDialogs'
import { useLauncherStatus } from './launcherStatus'

export const HOME_REFRESH_MS = 120_000
const REFRESH_FAILED = 'Impossible d’actualiser le modpack. Vérifiez votre connexion et réessayez.'
export const NEWS_FAILED = 'Impossible de charger les patch notes depuis le serveur Ombrel Vale. Vérifiez votre connexion puis réessayez.'
export const NOT_INSTALLED =
  'Le modpack n’est pas encore installé. Synchronisez-le pour télécharger ses fichiers avant de jouer.'
const stillRunning = 'Minecraft est encore en cours d’exécution. Fermez complètement le jeu avant de modifier le modpack.'

// "v2.0.31 → v2.1.0" while an update is offered, so the running version stays readable.
export function launcherVersionText(current: string, offered: string | null | undefined, available: boolean): string {
  if (!available || !offered) return `Launcher v${current} · installé`
  return `Launcher v${current} → v${offered}`
}

// The status bar: full only for an install found up to date; sources missing keep their 12 %.
export function modpackBarWidth(sourceAvailable: boolean, installState: string, updateAvailable: boolean): string {
  if (!sourceAvailable) return '12%'
  if (installState === 'installed' && !updateAvailable) return '100%'
  return '0%'
}

interface MySanctions {
  ban?: { active: boolean; reason?: string; expiresAt?: string }
  warnings?: number
}

export const totalSize = (m: ModpackManifest | null) =>
  (m?.files ?? []).reduce((sum, f) => sum + (typeof f.size === 'number' ? f.size : 0), 0)
export const modCount = (m: ModpackManifest | null) =>
  (m?.files ?? []).filter((f) => f.path.startsWith('mods/') && f.path.endsWith('.jar')).length

export function launchTooltip(o: { critical: boolean; signedIn: boolean; loading: boolean; manifest: boolean }): string {
  if (o.critical) return "Mise à jour obligatoire pour continuer à jouer — installez-la d'abord."
  if (!o.signedIn) return "Connectez-vous d'abord avec Microsoft."
  if (o.loading) return 'Chargement du manifest en cours…'
  if (o.manifest) return 'Lancer le jeu.'
  return 'Manifest non chargé. Cliquez sur Vérifier ou attendez quelques secondes.'
}

const offlineNoteOf = (load: ManifestLoad | null) =>
  load?.source === 'cache'
    ? `Mode hors-ligne actif — manifest local vérifié${load.cachedAt ? ` (${formatDateTime(load.cachedAt)})` : ''}.`
    : null

export const systemRamText = (s: DetailedSystemInfo) =>
  `${(s.availableRamMb / 1024).toFixed(1)} GB / ${(s.totalRamMb / 1024).toFixed(0)} GB`

// Two readings of the machine that this screen shows alike (the free memory moves by a few megabytes between
// polls); the total stays exact, the launch memory depends on it.
export const sameShownSystem = (a: DetailedSystemInfo, b: DetailedSystemInfo) =>
  sameContent([systemRamText(a), a.totalRamMb, a.cpuCores, a.cpuName], [systemRamText(b), b.totalRamMb, b.cpuCores, b.cpuName])

const dash = (v: unknown) => (v === undefined || v === null || v === '' ? '—' : String(v))

export function HomeScreen() {
  const account = useAccountStore((s) => s.state)
  const settings = useSettingsStore((s) => s.settings)
  const setPerformanceProfile = useSettingsStore((s) => s.setPerformanceProfile)
  const profiles = useProfileStore((s) => s.profiles)
  const selectedId = useProfileStore((s) => s.selectedProfileId)
  const update = useUpdateSnapshot()
  const modpackCheck = useModpackUpdateCheck()
  const { system, server } = useLauncherStatus(30_000, sameShownSystem)
  const controller = useLaunchController()
  const { platform } = usePlatform()
  const modpack = useModpack(platform)

  // The first refresh's requests began during the splash: what has arrived shows in the first frame.
  const [first] = useState(homeFirstLoadDone)
  const [manifest, setManifest] = useState<ModpackManifest | null>(first?.load.manifest ?? null)
  const [news, setNews] = useState<NewsArticle[]>(first?.news ?? [])
  const [newsFailed, setNewsFailed] = useState(first !== null && first.news === null)
  const [newsLoading, setNewsLoading] = useState(false)
  const [syncing, setSyncing] = useState(false)
  const [loading, setLoading] = useState(first === null)
  const [error, setError] = useState<string | null>(null)
  const [offlineNote, setOfflineNote] = useState<string | null>(() => offlineNoteOf(first?.load ?? null))
  const [downloadOpen, setDownloadOpen] = useState(false)
  const [verifying, setVerifying] = useState(false)
  const [repairing, setRepairing] = useState(false)
  const [updating, setUpdating] = useState(false)
  const [handoff, setHandoff] = useState<string | null>(null)
  const [sanctions, setSanctions] = useState<{ ban?: { active: boolean } } | null>(null)
  const [record, setRecord] = useState<MySanctions | null>(null)
  const [recordLoading, setRecordLoading] = useState(false)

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
          const [articles, load] = await Promise.all([
            takeHomeNews(),
            platform ? fetchManifestWithFallback(platform.platform).catch(() => null) : Promise.resolve(null),
          ])
          if (signal.aborted) return
          if (load) show(load.manifest)
          else setError(REFRESH_FAILED)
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

  const username = account.mode === 'microsoft' ? account.username : ''
  useEffect(() => {
    setRecord(null)
    if (account.mode !== 'microsoft' || !username) {
      setSanctions(null)
      return
    }
    let live = true
    getSanctionsStatus(username).then(
      (s) => live && setSanctions(s),
      () => live && setSanctions(null),
    )
    return () => {
      live = false
    }
  }, [account.mode, username])

  // From the commit that shows it: passive effects run after that frame's paint.
  useLayoutEffect(() => {
    if (manifest) markAfterPaint('ov-home-manifest-painted')
  }, [manifest])

  const profile = profiles.find((p) => p.id === selectedId) ?? profiles[0]
  const plan = useMemo(
    () => resolveLaunchMemory(settings.java, profile, manifest?.launch as LaunchMemoryConfig | undefined, system?.totalRamMb ?? null),
    [settings.java, profile, manifest, system?.totalRamMb],
  )
  const memoryText = plan.effectiveMaxMb !== null ? `${plan.effectiveMaxMb} Mo alloués` : 'RAM auto (4–8 Go)'
  const lowMemory = manifest ? lowMemoryWarning(settings.general.performanceProfile, plan.effectiveMaxMb) : null
  const critical = update.available && update.critical
  const signedIn = account.mode !== 'none'
  const canLaunch = signedIn && manifest !== null && !loading && !controller.installing && !updating && !critical
  const size = totalSize(manifest)
  const files = manifest?.files.length ?? 0
  const online = server?.online === true
  const name =
    account.mode === 'microsoft'
      ? account.username
      : (account.mode as string) === 'offline'
        ? account.offlineUsername
        : 'Voyageur'
  const javaMajor = (manifest?.java as { major?: number } | undefined)?.major
  const mcVersion = (manifest?.minecraft as { version?: string } | undefined)?.version
  const sourceAvailable = (manifest?.pack as { sourceAvailable?: boolean } | undefined)?.sourceAvailable !== false
  const labels = updateActionLabels(update.installMode, update.version)

  const busy = (setter: (b: boolean) => void, run: () => Promise<void>) => async () => {
    setter(true)
    try {
      await run()
    } finally {
      setter(false)
    }
  }
  const switchLowSpec = async () => {
    const c = useLaunchController.getState()
    if (c.lowSpecSaving || c.launching || updating || verifying || repairing) return
    useLaunchController.setState({ lowSpecSaving: true })
    try {
      await setPerformanceProfile('lowEnd')
      toast.success('Mode PC peu puissant activé pour le prochain lancement.')
    } catch (failure) {
      toast.error(errorMessage(failure) || "Impossible d'enregistrer le profil.")
    } finally {
      useLaunchController.setState({ lowSpecSaving: false })
    }
  }
  const installUpdate = busy(setUpdating, async () => {
    if (controller.launching) return
    try {
      await installOfferedUpdate(setHandoff)
    } catch (failure) {
      toast.error(errorMessage(failure) || 'Échec de la mise à jour.')
    }
  })
  const retryNews = busy(setNewsLoading, async () => {
    try {
      const articles = await getNews(HOME_NEWS_COUNT)
      setNews(Array.isArray(articles) ? articles : [])
      setNewsFailed(false)
    } catch {
      setNewsFailed(true)
    }
  })
  // The same sync as the modpack screen: a refusal before it starts is a toast; from the start on, the download
  // dialog tells this attempt's outcome.
  const syncPack = busy(setSyncing, async () => {
    try {
      if (await GameService.isMinecraftRunning()) throw new Error(stillRunning)
    } catch (failure) {
      toast.error(errorMessage(failure) || 'Action impossible')
      return
    }
    setDownloadOpen(true)
    const result = await modpack.sync().catch(() => null)
    if (result) toast.success(`Sync terminé · ${result.downloadedFiles} téléchargés, ${result.skippedFiles} ignorés.`)
  })
  const syncBusy = syncing || controller.launching || controller.installing || verifying || repairing
  const notInstalled = modpackCheck.installState === 'missing' && !!manifest
  const loadRecord = async () => {
    if (account.mode !== 'microsoft') return
    setRecordLoading(true)
    try {
      setRecord(await getMySanctions(account.uuid, account.accessToken))
    } catch {
      toast.error('Impossible de charger ton dossier. Reconnecte-toi à Microsoft puis réessaie.')
    } finally {
      setRecordLoading(false)
    }
  }

  const subtitle = loading
    ? 'Chargement du manifest modpack…'
    : manifest
      ? `${manifest.name} · Java ${dash(javaMajor)} · ${memoryText} · ${files} fichiers (${formatBytes(size)}).`
      : 'Manifest non chargé. Vérifiez votre connexion et réessayez.'

  return (
    <div className="grid-stack" data-testid="home-screen">
      <header className="page-header">
        <div>
          <div className="page-eyebrow">Bienvenue, {name}</div>
          <h1 className="page-title">Prêt à se connecter.</h1>
          <p className="page-subtitle">
            {subtitle} {online ? 'Serveur en ligne.' : 'Vérifiez le serveur avant de lancer.'}
          </p>
        </div>
      </header>

      {sanctions?.ban?.active && (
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
      )}

      {offlineNote && <div className="card gold-box">{offlineNote}</div>}
      {error && <div className="card danger-box">{error}</div>}

      {notInstalled && (
        <div className="card gold-box" data-testid="home-not-installed">
          <p>{NOT_INSTALLED}</p>
          <button type="button" className="ov-btn ov-btn-primary ov-btn-sm" disabled={syncBusy} onClick={() => void syncPack()}>
            {syncing ? 'Synchronisation…' : 'Synchroniser'}
          </button>
        </div>
      )}

      {modpackCheck.updateAvailable && (
        <Link to="/modpack" className="card gold-box">
          {`Synchronisation du modpack requise vers ${modpackCheck.latestVersion ?? ''}`}
          {modpackCheck.currentVersion ? ` (installée : ${modpackCheck.currentVersion})` : ''}. Cliquez ici pour synchroniser.
        </Link>
      )}

      <div className="card row spread hero-card">
        <div className="col grow">
          <div className="row tag-row">
            <span className={`tag ${online ? 'forest' : ''}`}>{online ? 'Serveur en ligne' : 'Serveur injoignable'}</span>
            {manifest && <span className="tag gold">{manifest.name}</span>}
          </div>
          <h2 className="card-title">{manifest?.name ?? 'Ombrel Vale'}</h2>
          <p>
            {`${files} fichier${files > 1 ? 's' : ''} · ${formatBytes(size)} · Delta updates ${settings.general.deltaUpdates ? 'activés' : 'désactivés'}.`}
            {server ? ` Latence: ${server.ping !== undefined ? `${server.ping} ms` : '—'}` : ''}
          </p>
          <div className="row action-row">
            <button
              type="button"
              className="ov-btn ov-btn-primary"
              title={launchTooltip({ critical, signedIn, loading, manifest: manifest !== null })}
              disabled={!canLaunch || controller.dialogOpen || controller.launching || controller.lowSpecSaving}
              onClick={() => void controller.launchGame()}
            >
              Lancer le Jeu
            </button>
            <button type="button" className="ov-btn ov-btn-ghost" disabled={!manifest || verifying} onClick={busy(setVerifying, () => verifyFiles(manifest, show))}>
              {verifying ? 'Vérification…' : 'Vérifier les fichiers'}
            </button>
            <button type="button" className="ov-btn ov-btn-ghost" disabled={!manifest || repairing} onClick={busy(setRepairing, () => repairFiles(manifest, show))}>
              {repairing ? 'Réparation…' : 'Réparer le jeu'}
            </button>
            <Link to="/modpack" className="ov-btn ov-btn-ghost">
              Gérer le modpack
            </Link>
          </div>
          {lowMemory && (
            <div className="card gold-box action-row">
              <p>{lowMemory}</p>
              <button type="button" className="ov-btn ov-btn-sm ov-btn-primary" disabled={controller.lowSpecSaving} onClick={() => void switchLowSpec()}>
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

      <div className="grid-2">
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

        <div className="card">
          <div className="card-header">
            <h3 className="card-title">Statut Modpack</h3>
            <span className={`tag ${sourceAvailable ? 'forest' : ''}`}>{sourceAvailable ? 'Synchronisable' : 'Sources manquantes'}</span>
          </div>
          <div className="card-body col">
            <p>
              <strong>{manifest?.name ?? 'Chargement…'}</strong> {`${files} fichiers`}
            </p>
            <div className="progress">
              <div
                className="progress-fill"
                style={{ width: modpackBarWidth(sourceAvailable, modpackCheck.installState, modpackCheck.updateAvailable) }}
              />
            </div>
            <p>Taille totale {formatBytes(size)}</p>
            <p>
              RAM Système{' '}
              {system ? systemRamText(system) : '—'}
            </p>
            {hasNativeRuntime() && (
              <div className="col">
                <p>{launcherVersionText(update.currentVersion, update.version, update.available)}</p>
                {update.available && update.critical && <p>Mise à jour de sécurité critique — installe-la maintenant.</p>}
                {update.available && <p>{handoff ?? controller.handoff ?? labels.help}</p>}
                {update.available && (
                  <button
                    type="button"
                    className="ov-btn ov-btn-primary ov-btn-sm"
                    disabled={updating || controller.installing || controller.launching}
                    onClick={() => void installUpdate()}
                  >
                    {updating ? labels.busyLabel : labels.label}
                  </button>
                )}
              </div>
            )}
            <div className="row">
              <Link to="/modpack" className="ov-btn ov-btn-ghost ov-btn-sm">
                Vérifier
              </Link>
              <button type="button" className="ov-btn ov-btn-ghost ov-btn-sm" disabled={!manifest || syncBusy} onClick={() => void syncPack()}>
                {syncing ? 'Synchronisation…' : 'Synchroniser'}
              </button>
            </div>
          </div>
        </div>
      </div>

      <Link to="/support" className="ov-btn ov-btn-ghost">
        Support & Diagnostic
      </Link>

      <DownloadDialog open={downloadOpen} onClose={() => setDownloadOpen(false)} />
      <LaunchDialog />
      <LaunchErrorDialog />
    </div>
  )
}

// The "/modpack" route: the installed modpack with its four operations, the managed files and the sync log.
import { useEffect, useMemo, useState } from 'react'
import toast from 'react-hot-toast'
import { useTranslation } from 'react-i18next'

import { DownloadDialog } from '../../components/DownloadDialog'
import { phaseKey, SyncProgress } from '../../components/SyncProgress'
import { formatBytes } from '../../i18n/formats'
import { GameService, knownPlatform } from '../../native/commands'
import { errorMessage } from '../../native/errorText'
import { loaderLabel } from '../../shared/loaderLabel'
import { MANIFEST_UNAVAILABLE_LINE, storeFolderOf, useModpack, usePlatform } from '../../shared/useModpack'
import { useModpackStore } from '../../stores/modpackStore'
import { useSettingsStore } from '../../stores/settingsStore'
import type { SyncResult, VerificationReport } from '../../types/records'
import { installedCount, modFiles, reportIndex, shownRows, type FileState } from './modRows'
import { useQuietCheck } from './quietCheck'
import '../../styles/screens.css'

export const ROW_LIMIT = 80
type Action = 'none' | 'sync' | 'verify' | 'repair' | 'refresh'

const STATE_TAGS: Record<FileState, [string, string]> = {
  ok: ['OK', 'forest'],
  disabled: ['Désactivé', ''],
  missing: ['Manquant', 'danger'],
  update: ['Modifié', 'gold'],
  unknown: ['Non vérifié', ''],
}
const damaged = (report: VerificationReport | null) =>
  `${report?.missing.length ?? 0} manquant(s) · ${report?.corrupted.length ?? 0} corrompu(s)`
const stillRunning = (what: string) =>
  `Minecraft est encore en cours d’exécution. Fermez complètement le jeu avant de ${what} le modpack.`
const NO_MANIFEST_ROWS = 'Aucun manifest chargé : les fichiers du modpack ne sont pas connus.'

// The table's line when no row shows: why, from what is known of the manifest.
function emptyTableText(files: number | null, failed: boolean): string {
  if (files === null) return failed ? NO_MANIFEST_ROWS : 'Chargement…'
  return files === 0
    ? 'Le manifest ne déclare aucun fichier (pack en attente d’injection des sources).'
    : 'Aucun fichier ne correspond à votre recherche.'
}

export function ModpackScreen() {
  const { t } = useTranslation()
  // The home screen has already had the shell's answer: this screen's first render holds it.
  const { platform } = usePlatform(knownPlatform())
  const modpack = useModpack(platform)
  const general = useSettingsStore((s) => s.settings.general)
  const [action, setAction] = useState<Action>('none')
  const [downloadOpen, setDownloadOpen] = useState(false)
  const [free, setFree] = useState<number | undefined>(undefined)
  const [search, setSearch] = useState('')
  const { manifest, verification, lastSync, installPath, error, status } = modpack
  const manifestFailed = useModpackStore((s) => s.manifestFailed)

  // Opened from home, the manifest is held without its folder: the folder is resolved, nothing fetched again.
  useEffect(() => {
    if (!platform) return
    const held = useModpackStore.getState()
    if (held.manifest) {
      if (!held.installPath) void storeFolderOf(held.manifest)
      return
    }
    modpack.refreshManifest().catch((failure) =>
      useModpackStore.setState({ error: errorMessage(failure) || 'Chargement du manifest impossible' }),
    )
  }, [platform])

  const checkAgain = useQuietCheck(platform, action !== 'none')

  useEffect(() => {
    if (!manifest || !installPath || free !== undefined) return
    modpack.checkSpace().then(
      (bytes) => setFree(bytes),
      () => {},
    )
  }, [manifest, installPath, free])

  const loader = loaderLabel((manifest?.modLoader as { type?: string } | undefined)?.type)
  const profile = general.performanceProfile
  const mods = useMemo(() => modFiles(manifest?.files ?? []), [manifest])
  const index = useMemo(() => reportIndex(verification), [verification])
  const installed = useMemo(() => installedCount(mods, index, profile), [mods, index, profile])
  const needle = search.trim().toLowerCase()
  const shown = useMemo(() => shownRows(mods, index, loader, profile, needle, ROW_LIMIT), [mods, index, loader, profile, needle])
  const total = (manifest?.files ?? []).reduce((sum, f) => sum + (typeof f.size === 'number' ? f.size : 0), 0)

  const run = (kind: Action, body: () => Promise<void>) => async () => {
    setAction(kind)
    try {
      await body()
    } catch (failure) {
      toast.error(errorMessage(failure) || 'Action impossible')
    } finally {
      setAction('none')
    }
  }
  const refuseWhileRunning = async (what: string) => {
    if (await GameService.isMinecraftRunning()) throw new Error(stillRunning(what))
  }
  // A sync or repair: a refusal before it starts is a toast; from the start on, the dialog tells the outcome,
  // this attempt's, once.
  const transfer = (kind: 'sync' | 'repair', done: (result: SyncResult) => string) =>
    run(kind, async () => {
      // The box shows the last failure; a new attempt is told on its own.
      useModpackStore.getState().setError('')
      await refuseWhileRunning('modifier')
      setDownloadOpen(true)
      const result = await modpack[kind]().catch(() => null)
      if (result) toast.success(done(result))
    })
  const onSync = transfer('sync', (r) => `Sync terminé · ${r.downloadedFiles} téléchargés, ${r.skippedFiles} ignorés.`)
  const onVerify = run('verify', async () => {
    await refuseWhileRunning('vérifier')
    const report = await modpack.verify()
    if (report?.valid && report.stale.length > 0) {
      toast.success(`Installation jouable — ${report.stale.length} ancien(s) fichier(s) nettoyable(s) à la prochaine synchronisation.`)
    } else if (report?.valid) {
      toast.success('Installation vérifiée — modpack OK.')
    } else {
      toast.error(damaged(report))
    }
  })
  const onRepair = transfer('repair', (r) => `Réparation: ${r.downloadedFiles} fichier(s) restauré(s).`)
  // The pack is up to date only once its files were looked at again; with no folder to look at (the box says why)
  // or a sync writing it, nothing is said.
  const onRefresh = run('refresh', async () => {
    if (!(await modpack.refreshManifest(true))) return
    const report = await checkAgain()
    if (report?.valid) toast.success('Modpack à jour.')
    else if (report) toast.error(damaged(report))
  })

  const busy = action !== 'none'
  const mc = (manifest?.minecraft as { version?: string } | undefined)?.version ?? ''
  const loaderVersion = (manifest?.modLoader as { version?: string } | undefined)?.version ?? ''
  const subtitle = manifest
    ? `${manifest.files.length} fichier(s) · ${formatBytes(total)} · Minecraft ${mc} · ${loader} ${loaderVersion}`
    : manifestFailed
      ? MANIFEST_UNAVAILABLE_LINE
      : 'Chargement du modpack…'

  return (
    <div className="grid-stack" style={{ padding: 32 }} data-testid="modpack-screen">
      <div className="page-header row spread">
        <div>
          <div className="page-eyebrow">Bibliothèque</div>
          <h1 className="page-title">{manifest?.name ?? 'Modpack'}</h1>
          <p className="page-subtitle">{`${subtitle} · Delta updates ${general.deltaUpdates ? 'activés' : 'désactivés'}.`}</p>
        </div>
        <div className="row">
          <button type="button" className="ov-btn ov-btn-ghost" disabled={busy} onClick={() => void onRefresh()}>
            Rafraîchir
          </button>
          <button type="button" className="ov-btn ov-btn-ghost" disabled={busy || !manifest} onClick={() => void onVerify()}>
            Vérifier
          </button>
          <button type="button" className="ov-btn ov-btn-ghost" disabled={busy || !manifest} onClick={() => void onRepair()}>
            Réparer
          </button>
          <button type="button" className="ov-btn ov-btn-primary" disabled={busy || !manifest} onClick={() => void onSync()}>
            Synchroniser
          </button>
        </div>
      </div>

      {error && !downloadOpen && <div className="card danger-box">{error}</div>}

      <div className="grid-4">
        <div className="stat"><span>Mods installés</span><strong>{installed ?? '—'}</strong></div>
        <div className="stat"><span>Manquants</span><strong>{verification?.missing.length ?? '—'}</strong></div>
        <div className="stat"><span>Corrompus</span><strong>{verification?.corrupted.length ?? '—'}</strong></div>
        <div className="stat"><span>Stale</span><strong>{verification?.stale.length ?? '—'}</strong></div>
      </div>

      <div className="card">
        <div className="card-header">
          <h3 className="card-title">Liste des fichiers gérés</h3>
          <input className="ov-input" placeholder="Rechercher un mod / fichier…" value={search} onChange={(e) => setSearch(e.target.value)} />
          <button type="button" className="ov-btn ov-btn-ghost ov-btn-sm" disabled={!installPath} onClick={() => void modpack.openFolder().catch(() => {})}>
            Ouvrir
          </button>
        </div>
        <table className="files-table">
          <thead>
            <tr><th>Fichier</th><th>Catégorie</th><th>Version</th><th>État</th></tr>
          </thead>
          <tbody>
            {shown.rows.map((r) => (
              <tr key={r.path}>
                <td><strong>{r.name}</strong><small style={{ display: 'block' }}>{`${formatBytes(r.size)} · ${r.loader}`}</small></td>
                <td>{r.category}</td>
                <td>{r.version}</td>
                <td><span className={`tag ${STATE_TAGS[r.state][1]}`}>{STATE_TAGS[r.state][0]}</span></td>
              </tr>
            ))}
          </tbody>
          {/* The table's own notes: in a cell, so they take the rows' padding. */}
          {(shown.matching === 0 || shown.matching > ROW_LIMIT) && (
            <tfoot>
              <tr>
                <td colSpan={4}>
                  {shown.matching === 0
                    ? emptyTableText(manifest ? manifest.files.length : null, manifestFailed)
                    : `${shown.matching - ROW_LIMIT} fichier(s) supplémentaire(s) masqué(s).`}
                </td>
              </tr>
            </tfoot>
          )}
        </table>
      </div>

      <div className="card">
        <div className="card-header">
          <h3 className="card-title">Log de synchronisation</h3>
          <span className="tag">{t(phaseKey(status))}</span>
        </div>
        <div className="card-body">
          <SyncProgress />
          <pre className="console">
            {`[INIT] [INFO]  Manifest ${manifest ? `v${manifest.version}` : 'non chargé'}\n`}
            {lastSync && `[LAST] [OK] ${lastSync.downloadedFiles} téléchargé(s), ${lastSync.skippedFiles} ignoré(s), ${lastSync.removedFiles} supprimé(s).\n`}
            {verification &&
              `[VER ] [${verification.valid ? 'OK' : 'KO'}] ${verification.missing.length} manquant(s) · ${verification.corrupted.length} corrompu(s) · ${verification.stale.length} ancien(s) nettoyable(s)\n`}
            {`[DISK] [INFO] ${free !== undefined ? `${formatBytes(free)} libres` : 'espace disque non sondé'}`}
          </pre>
        </div>
      </div>

      <DownloadDialog open={downloadOpen} onClose={() => setDownloadOpen(false)} />
    </div>
  )
}

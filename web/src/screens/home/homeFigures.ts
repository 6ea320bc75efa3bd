// What the home screen's cards show, computed from the manifest, the machine, the update and the account.
import { sameContent } from '../../activity/sameContent'
import { formatBytes, formatDateTime } from '../../i18n/formats'
import type { ManifestLoad } from '../../launch/manifestLoad'
import type { DetailedSystemInfo } from '../../native/systemInfo'
import { MANIFEST_UNAVAILABLE_LINE } from '../../shared/useModpack'
import type { ModpackManifest } from '../../types/records'

export const NEWS_FAILED = 'Impossible de charger les patch notes depuis le serveur Ombrel Vale. Vérifiez votre connexion puis réessayez.'
export const NOT_INSTALLED =
  'Le modpack n’est pas encore installé. Synchronisez-le pour télécharger ses fichiers avant de jouer.'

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

// The launch card's pack figures: the manifest's, else pending while it loads and unknown once a load ended
// without one (never zero files).
export function packFigures(manifest: ModpackManifest | null, unavailable: boolean): string {
  if (!manifest) return unavailable ? MANIFEST_UNAVAILABLE_LINE : 'Chargement…'
  const files = manifest.files.length
  return `${files} fichier${files > 1 ? 's' : ''} · ${formatBytes(totalSize(manifest))}`
}

// The status card's tag and its tone: only a manifest tells whether the pack can sync.
export function packTag(manifest: ModpackManifest | null, unavailable: boolean): [string, string] {
  if (!manifest) return [unavailable ? 'Statut inconnu' : 'En attente', '']
  const sourceAvailable = (manifest.pack as { sourceAvailable?: boolean } | undefined)?.sourceAvailable !== false
  return sourceAvailable ? ['Synchronisable', 'forest'] : ['Sources manquantes', '']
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

export const offlineNoteOf = (load: ManifestLoad | null) =>
  load?.source === 'cache'
    ? `Mode hors-ligne actif — manifest local vérifié${load.cachedAt ? ` (${formatDateTime(load.cachedAt)})` : ''}.`
    : null

export const systemRamText = (s: DetailedSystemInfo) =>
  `${(s.availableRamMb / 1024).toFixed(1)} GB / ${(s.totalRamMb / 1024).toFixed(0)} GB`

// Two readings of the machine that this screen shows alike (the free memory moves by a few megabytes between
// polls); the total stays exact, the launch memory depends on it.
export const sameShownSystem = (a: DetailedSystemInfo, b: DetailedSystemInfo) =>
  sameContent([systemRamText(a), a.totalRamMb, a.cpuCores, a.cpuName], [systemRamText(b), b.totalRamMb, b.cpuCores, b.cpuName])

export const dash = (v: unknown) => (v === undefined || v === null || v === '' ? '—' : String(v))

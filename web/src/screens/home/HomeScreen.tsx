// The "/home" route: greeting, modpack and server state, resources, patch notes, the launcher's update and
// the "Lancer le Jeu" button.
import { useMemo } from 'react'
import { Link } from 'react-router-dom'

import { useModpackUpdateCheck } from '../../activity/modpackUpdateCheck'
import { useUpdateSnapshot } from '../../activity/updateWatcher'
import { DownloadDialog } from '../../components/DownloadDialog'
import { formatBytes } from '../../i18n/formats'
import { useLaunchController } from '../../launch/launchController'
import { type LaunchMemoryConfig, lowMemoryWarning, resolveLaunchMemory } from '../../launch/memory'
import { useModpack, usePlatform } from '../../shared/useModpack'
import { useAccountStore } from '../../stores/accountStore'
import { useModpackStore } from '../../stores/modpackStore'
import { useProfileStore } from '../../stores/profileStore'
import { useSettingsStore } from '../../stores/settingsStore'
import { useHomeActions } from './homeActions'
import { LaunchCard, ModpackStatusCard, PatchNotesCard, SanctionCard, StatsRow } from './homeCards'
import { useHomeFeed } from './homeFeed'
import { dash, NOT_INSTALLED, sameShownSystem, totalSize } from './homeFigures'
import { useSanctions } from './homeSanctions'
import { useLauncherStatus } from './launcherStatus'
import { LaunchDialog, LaunchErrorDialog } from './LaunchDialogs'
import '../../styles/screens.css'

export function HomeScreen() {
  const account = useAccountStore((s) => s.state)
  const settings = useSettingsStore((s) => s.settings)
  const profiles = useProfileStore((s) => s.profiles)
  const selectedId = useProfileStore((s) => s.selectedProfileId)
  const update = useUpdateSnapshot()
  const modpackCheck = useModpackUpdateCheck()
  const { system, server } = useLauncherStatus(30_000, sameShownSystem)
  const controller = useLaunchController()
  const { platform } = usePlatform()
  const modpack = useModpack(platform)
  const manifestFailed = useModpackStore((s) => s.manifestFailed)
  const feed = useHomeFeed()
  const sanctions = useSanctions(account)
  const { manifest, loading } = feed
  const actions = useHomeActions(manifest, feed.show, controller, modpack.sync)

  const profile = profiles.find((p) => p.id === selectedId) ?? profiles[0]
  const plan = useMemo(
    () => resolveLaunchMemory(settings.java, profile, manifest?.launch as LaunchMemoryConfig | undefined, system?.totalRamMb ?? null),
    [settings.java, profile, manifest, system?.totalRamMb],
  )
  const memoryText = plan.effectiveMaxMb !== null ? `${plan.effectiveMaxMb} Mo alloués` : 'RAM auto (4–8 Go)'
  const lowMemory = manifest ? lowMemoryWarning(settings.general.performanceProfile, plan.effectiveMaxMb) : null
  const critical = update.available && update.critical
  const signedIn = account.mode !== 'none'
  const canLaunch = signedIn && manifest !== null && !loading && !controller.installing && !actions.updating && !critical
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
  const notInstalled = modpackCheck.installState === 'missing' && !!manifest
  // This screen's refresh, or any earlier load, ended without a manifest: its figures are unknown, not zero.
  const unavailable = manifest === null && (manifestFailed || !loading)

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

      <SanctionCard account={account} {...sanctions} />

      {feed.offlineNote && <div className="card gold-box">{feed.offlineNote}</div>}
      {feed.error && <div className="card danger-box">{feed.error}</div>}

      {notInstalled && (
        <div className="card gold-box" data-testid="home-not-installed">
          <p>{NOT_INSTALLED}</p>
          <button
            type="button"
            className="ov-btn ov-btn-primary ov-btn-sm"
            disabled={actions.syncBusy}
            title={actions.syncTitle}
            onClick={() => void actions.syncPack()}
          >
            {actions.syncing ? 'Synchronisation…' : 'Synchroniser'}
          </button>
        </div>
      )}

      {modpackCheck.updateAvailable && (
        <Link to="/modpack" className="card gold-box">
          {`Synchronisation du modpack requise vers ${modpackCheck.latestVersion ?? ''}`}
          {modpackCheck.currentVersion ? ` (installée : ${modpackCheck.currentVersion})` : ''}. Cliquez ici pour synchroniser.
        </Link>
      )}

      <LaunchCard
        manifest={manifest}
        unavailable={unavailable}
        deltaUpdates={settings.general.deltaUpdates}
        server={server}
        tooltip={{ critical, signedIn, loading }}
        canLaunch={canLaunch}
        lowMemory={lowMemory}
        controller={controller}
        actions={actions}
      />

      <StatsRow server={server} system={system} manifest={manifest} />

      <div className="grid-2">
        <PatchNotesCard news={feed.news} newsFailed={feed.newsFailed} newsLoading={feed.newsLoading} retryNews={feed.retryNews} />
        <ModpackStatusCard
          manifest={manifest}
          unavailable={unavailable}
          size={size}
          files={files}
          system={system}
          modpackCheck={modpackCheck}
          update={update}
          controller={controller}
          actions={actions}
        />
      </div>

      <Link to="/support" className="ov-btn ov-btn-ghost">
        Support & Diagnostic
      </Link>

      <DownloadDialog open={actions.downloadOpen} onClose={actions.closeDownload} />
      <LaunchDialog />
      <LaunchErrorDialog />
    </div>
  )
}

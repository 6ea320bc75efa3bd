// The gallery's states of the information, settings, profiles, wizard, support and staff screens. The fake
// doorway (installed by the harness before the page's scripts) is scripted here for each state.
import { MemoryRouter, Route, Routes } from 'react-router-dom'
import { Toaster } from 'react-hot-toast'

import { AdminScreen } from '../../src/screens/admin/AdminScreen'
import { PatchNotesScreen } from '../../src/screens/news/PatchNotesScreen'
import { ProfilesScreen } from '../../src/screens/profiles/ProfilesScreen'
import { ServerScreen } from '../../src/screens/server/ServerScreen'
import { SettingsScreen } from '../../src/screens/settings/SettingsScreen'
import { SupportScreen } from '../../src/screens/support/SupportScreen'
import { UpdatesScreen } from '../../src/screens/updates/UpdatesScreen'
import { FirstRunWizard } from '../../src/screens/wizard/FirstRunWizard'
import { useModpackStore } from '../../src/stores/modpackStore'
import { useProfileStore } from '../../src/stores/profileStore'
import { useSettingsStore } from '../../src/stores/settingsStore'

interface Fake {
  script(key: string, answer: unknown): Fake
  store: Map<string, unknown>
}

const fake = () => (window as unknown as { __OV_FAKE__?: Fake }).__OV_FAKE__

const GB = (n: number, cpus: number) => ({ totalMemoryMb: n * 1024, availableMemoryMb: n * 512, cpuCount: cpus, cpuName: 'AMD Ryzen 5 5600', osName: 'Debian GNU/Linux', osVersion: '12' })
const JDK = { path: '/usr/lib/jvm/temurin-21-jdk-amd64/bin/java', version: '21.0.4', major: 21, architecture: 'x64', exists: true, compatibleArchitecture: true, source: 'path', recommended: true }
const PATHS = { appDataDir: '/home/joueur/.local/share/fr.falkrest.ombrel-vale', cacheDir: '/c', modpacksDir: '/m', profilesDir: '/p', logsDir: '/l', javaDir: '/home/joueur/.local/share/fr.falkrest.ombrel-vale/java' }

function native(system = GB(16, 8), runtimes: unknown[] = [JDK]) {
  fake()
    ?.script('system_info', { value: system })
    .script('detect_java_runtimes', { value: { runtimes, message: runtimes.length ? undefined : 'Aucun runtime Java 21 utilisable détecté. Le launcher l\'installera automatiquement au prochain lancement.' } })
    .script('detect_game_language', { value: 'fr_fr' })
    .script('app_paths', { value: PATHS })
    .script('detect_platform', { value: { os: 'linux', arch: 'x64', platform: 'linux-x64', version: '12', name: 'Linux', runningUnderRosetta: false } })
}

const manifest = { id: 'ombrel-vale', name: 'Ombrel Vale', version: '2.4.0', files: [], modLoader: { type: 'neoforge', version: '21.1.77' }, pack: { expectedModsCount: 182 }, launch: { minMemoryMb: 4096, maxMemoryMb: 8192 } }

function screen(view: JSX.Element, path = '/x') {
  return () => (
    <MemoryRouter initialEntries={[path]}>
      <Toaster position="top-right" />
      <div className="scroll texture-stone" style={{ height: '100vh' }}>
        <Routes>
          <Route path={path} element={view} />
          <Route path="*" element={<p>Accueil</p>} />
        </Routes>
      </div>
    </MemoryRouter>
  )
}

function withSettings(patch: { java?: object; general?: object; setupCompleted?: boolean }, view: () => JSX.Element) {
  return () => {
    useSettingsStore.setState((s) => ({
      settings: {
        ...s.settings,
        setupCompleted: patch.setupCompleted ?? true,
        legalAcceptedVersion: '1.0',
        java: { ...s.settings.java, ...patch.java },
        general: { ...s.settings.general, ...patch.general },
      },
    }))
    return view()
  }
}

const profiles = [
  { id: 'default', name: 'Profil principal', gameDir: '', jvmArgs: [], minecraftArgs: [], createdAt: '2026-01-01T00:00:00Z', lastUsedAt: '2026-01-14T20:00:00Z' },
  { id: 'profile-2', name: 'Shaders', gameDir: '/home/joueur/jeux/ombrel', javaPath: '/usr/lib/jvm/temurin-21-jdk-amd64/bin/java', minMemoryMb: 4096, maxMemoryMb: 8192, jvmArgs: ['-XX:+AlwaysPreTouch'], minecraftArgs: [], createdAt: '2026-01-02T00:00:00Z' },
]

export const screenStates: Record<string, () => JSX.Element> = {
  'screen-news': () => {
    native()
    return screen(<PatchNotesScreen />)()
  },
  'screen-server': () => {
    useModpackStore.setState({ manifest })
    return screen(<ServerScreen />)()
  },
  'screen-settings': () => {
    native(GB(8, 8), [JDK])
    useModpackStore.setState({ manifest })
    return withSettings({ java: { path: JDK.path } }, screen(<SettingsScreen />))()
  },
  'screen-settings-lowend': () => {
    native(GB(16, 8), [JDK])
    return withSettings({ java: { path: JDK.path, memoryMode: 'manual', memoryUserSet: true, minMemoryMb: 2048, maxMemoryMb: 5120 }, general: { performanceProfile: 'lowEnd', downloadsUserSet: true, maxConcurrentDownloads: 6 } }, screen(<SettingsScreen />))()
  },
  'screen-profiles': () => {
    native()
    useModpackStore.setState({ manifest })
    useProfileStore.setState({ profiles, selectedProfileId: 'profile-2' })
    return withSettings({}, screen(<ProfilesScreen />))()
  },
  'screen-wizard-privacy': () => {
    native(GB(16, 8), [JDK])
    return withSettings({ setupCompleted: false }, screen(<FirstRunWizard />, '/wizard'))()
  },
  'screen-wizard': () => {
    native(GB(4, 2), [])
    fake()?.script('install_java_runtime', { error: 'Impossible de télécharger Java 21 automatiquement. Vérifiez votre connexion.' })
    return withSettings({ setupCompleted: false }, screen(<FirstRunWizard />, '/wizard'))()
  },
  'screen-support': () => {
    native()
    fake()
      ?.script('generate_support_report', { value: { zipPath: '/tmp/ombrel-support-20260115-101500.zip', fileCount: 12, totalSizeBytes: 1536, includesLauncherLogs: true, includesMinecraftLogs: true, includesCrashReports: false, includesSystemInfo: true } })
      .script('upload_support_report', { value: { code: 'OV-7QX2-91' } })
    useModpackStore.setState({ error: 'Espace disque insuffisant : 1.20 Go requis, 0.40 Go disponibles.' })
    return screen(<SupportScreen />)()
  },
  'screen-updates': () => {
    native()
    fake()?.script('app:version', { value: '2.0.31' }).script('check_for_update', { value: { available: false } })
    useModpackStore.setState({ manifest: { ...manifest, channel: 'stable' } })
    return screen(<UpdatesScreen />)()
  },
  'screen-updates-critical': () => {
    native()
    fake()
      ?.script('app:version', { value: '2.0.31' })
      .script('check_for_update', { value: { available: true, version: '2.1.0', notes: 'Correctifs de sécurité du lancement.', critical: true, installMode: 'automatic' } })
    useModpackStore.setState({ manifest: { ...manifest, channel: 'stable' } })
    return screen(<UpdatesScreen />)()
  },
  'screen-admin': () => {
    native()
    fake()?.store.set('ov-admin-api-key', { value: JSON.stringify({ version: 1, nonce: 'AAAAAAAAAAAAAAAA', ciphertext: btoa('yek-ffats') }), encrypted: true })
    return screen(<AdminScreen />)()
  },
  'screen-admin-empty': () => {
    native()
    return screen(<AdminScreen />)()
  },
}

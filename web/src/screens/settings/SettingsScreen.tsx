// The settings screen: every change saved at once through the settings store; the memory rules live beside it.
import { type ReactNode, useEffect, useRef, useState } from 'react'
import toast from 'react-hot-toast'
import { useTranslation } from 'react-i18next'

import { IconFolder, IconPulse } from '../../components/icons'
import { RosettaNotice } from '../../components/RosettaNotice'
import { SETTINGS } from '../../config'
import { REQUIRED_JAVA_MAJOR, selectJavaRuntime } from '../../launch/javaChoice'
import { hasNativeRuntime } from '../../native/bridge'
import { detectGameLanguage, GameService, type JavaRuntime, JavaRuntimeService } from '../../native/commands'
import { errorMessage } from '../../native/errorText'
import { lastSegments } from '../../native/paths'
import { loadSystemInfo, type SystemInfo } from '../../native/systemInfo'
import { ArgumentsField, Switch } from '../../shared/fields'
import { LEGAL_LINKS, openLegalLink } from '../../shared/legalLinks'
import { useModpackStore } from '../../stores/modpackStore'
import { type GeneralSettings, type JavaSettings, userConcurrency } from '../../stores/settingsRecords'
import { useSettingsStore } from '../../stores/settingsStore'
import { DefaultMemory } from './DefaultMemory'
import { gameLanguageName } from './gameLanguage'
import { type LowSpecAction, LowSpecDialog } from './LowSpecDialog'
import '../../styles/screens.css'

export const systemLine = (s: SystemInfo | null) =>
  s
    ? `Système détecté : ${s.osName} ${s.osVersion} · ${s.cpuCount} cœurs · ${Math.round(s.totalMemoryMb / 1024)} GB RAM.`
    : 'Détection système en cours…'

export const runtimeOption = (r: JavaRuntime) =>
  `${r.version}${r.architecture ? ` · ${r.architecture}` : ''}${r.recommended ? ' · Recommandé' : ''} — ${r.path}`

// The runtimes a screen offers: those that exist, are Java 21 and suit this machine.
export const offeredRuntimes = (runtimes: readonly JavaRuntime[]) =>
  runtimes.filter((r) => r.exists && r.major === REQUIRED_JAVA_MAJOR && r.compatibleArchitecture !== false)

interface Row {
  key: string
  label: ReactNode
  description: string
  on: boolean
  flip: () => void
  status?: string
  highlighted?: boolean
  disabled?: boolean
}

function SwitchSection({ title, rows }: { title: string; rows: Row[] }) {
  return (
    <section className="card">
      <div className="card-header">
        <span className="card-title">{title}</span>
      </div>
      <div className="card-body col">
        {rows.map((row) => (
          <div key={row.key} className={row.highlighted ? 'row spread settings-row highlighted' : 'row spread settings-row'} data-key={row.key}>
            <div className="col grow" style={{ gap: 2 }}>
              <strong className="row">{row.label}</strong>
              <span className="small muted">{row.description}</span>
              {row.status && <span className="small" style={{ color: 'var(--gold-bright)' }}>{row.status}</span>}
            </div>
            <Switch on={row.on} label={row.key} disabled={row.disabled} busy={row.disabled} onFlip={row.flip} />
          </div>
        ))}
      </div>
    </section>
  )
}

function useJavaDetection(path: string) {
  const [runtimes, setRuntimes] = useState<JavaRuntime[]>([])
  const [message, setMessage] = useState<string | null>(null)
  const autoChosen = useRef(false)
  useEffect(() => {
    let live = true
    void JavaRuntimeService.detectRuntimes(path).then((detection) => {
      if (!live) return
      const offered = offeredRuntimes(detection.runtimes ?? [])
      setRuntimes(offered)
      if (detection.message) setMessage(detection.message)
      const chosen = selectJavaRuntime(offered, path)
      if (chosen && chosen.path !== path && !autoChosen.current) {
        autoChosen.current = true
        void useSettingsStore.getState().setJavaPath(chosen.path).catch(() => {})
        setMessage(`Java ${chosen.version} sélectionné automatiquement.`)
      }
    })
    return () => {
      live = false
    }
  }, [path])
  return { runtimes, message, setMessage }
}

function JavaStatus({ runtimes, path }: { runtimes: JavaRuntime[]; path: string }) {
  if (runtimes.length === 0) return null
  if (path) {
    const match = runtimes.find((r) => r.path === path)
    return (
      <span className="row small">
        <span className="dot" style={{ background: 'var(--success)' }} />
        {match ? match.version : 'Java configuré'}
        <span className="mono muted">{lastSegments(path, 2)}</span>
      </span>
    )
  }
  return (
    <span className="row small">
      <span className="dot" style={{ background: 'var(--gold)' }} />
      {`${runtimes.length} runtime(s) détecté(s)`}
    </span>
  )
}

async function testJava(path: string): Promise<string> {
  try {
    const detection = await JavaRuntimeService.detectRuntimes(path)
    const all = detection.runtimes ?? []
    const java21 = offeredRuntimes(all)
    const chosen = selectJavaRuntime(java21, path)
    if (!chosen) {
      return `${all.length} runtime(s) détecté(s), aucun Java 21 exact — il sera installé automatiquement au prochain lancement.`
    }
    return `${java21.length} runtime(s) Java 21 détecté(s) · retenu : ${chosen.path} (${chosen.version})`
  } catch (failure) {
    return errorMessage(failure) || 'Test Java impossible.'
  }
}

export function SettingsScreen() {
  const { t } = useTranslation()
  const settings = useSettingsStore((s) => s.settings)
  const installPath = useModpackStore((s) => s.installPath)
  const [system, setSystem] = useState<SystemInfo | null>(null)
  const [gameLanguage, setGameLanguage] = useState<string | null>(null)
  const [lowSpec, setLowSpec] = useState<LowSpecAction | null>(null)
  const [savingProfile, setSavingProfile] = useState(false)
  const [testing, setTesting] = useState(false)
  const { runtimes, message, setMessage } = useJavaDetection(settings.java.path)
  const { general, java } = settings
  const store = useSettingsStore.getState()
  const general$ = (patch: Partial<GeneralSettings>) => void store.patchGeneral(patch).catch(() => {})
  const java$ = (patch: Partial<JavaSettings>) => void store.patchJava(patch).catch(() => {})

  useEffect(() => {
    if (!hasNativeRuntime()) return
    let live = true
    void detectGameLanguage(installPath).then((code) => live && setGameLanguage(code))
    return () => {
      live = false
    }
  }, [installPath])

  useEffect(() => {
    let live = true
    void loadSystemInfo().then((info) => live && setSystem(info))
    return () => {
      live = false
    }
  }, [])

  const lowEnd = general.performanceProfile === 'lowEnd'
  const pick = async (save: (folder: string) => void) => {
    const folder = await GameService.pickDirectory()
    if (folder) save(folder)
  }
  const concurrencyAuto = userConcurrency(general) === undefined

  return (
    <div className="grid-stack" style={{ paddingTop: 24 }}>
      <header className="page-header">
        <div>
          <div className="page-eyebrow">Paramètres</div>
          <h1 className="page-title">Paramètres</h1>
          <p className="page-subtitle">{`Configuration du launcher Ombrel Vale. ${systemLine(system)}`}</p>
        </div>
      </header>
      <RosettaNotice />
      <SwitchSection
        title="Launcher"
        rows={[
          { key: 'autoSync', label: 'Synchroniser avant le lancement', description: 'Lancer automatiquement une vérification + delta avant chaque lancement.', on: general.autoSyncBeforeLaunch, flip: () => general$({ autoSyncBeforeLaunch: !general.autoSyncBeforeLaunch }) },
          { key: 'delta', label: 'Delta updates', description: 'Ne re-télécharger que les fichiers modifiés ou manquants. Désactivez pour forcer un re-download complet.', on: general.deltaUpdates, flip: () => general$({ deltaUpdates: !general.deltaUpdates }) },
          { key: 'minimizeOnLaunch', label: 'Réduire le launcher au lancement', description: 'Réduit la fenêtre dès que Minecraft démarre pour libérer l’écran et la carte graphique. Le launcher revient de lui-même si le jeu s’arrête anormalement.', on: general.minimizeOnLaunch, flip: () => general$({ minimizeOnLaunch: !general.minimizeOnLaunch }) },
        ]}
      />
      <SwitchSection
        title={t('settings.performance.title')}
        rows={[
          {
            key: 'lowEndProfile',
            label: (
              <>
                <IconPulse /> {t('settings.performance.lowEnd.label')}
              </>
            ),
            description: t('settings.performance.lowEnd.desc'),
            on: lowEnd,
            flip: () => setLowSpec(lowEnd ? 'restore' : 'enable'),
            status: lowEnd ? t('settings.performance.lowEnd.applyEveryLaunch') : undefined,
            highlighted: true,
            disabled: savingProfile,
          },
          { key: 'jvmOptimized', label: t('settings.performance.jvmOptimized.label'), description: t('settings.performance.jvmOptimized.desc'), on: java.jvmOptimized !== false, flip: () => java$({ jvmOptimized: java.jvmOptimized === false }) },
        ]}
      />
      <SwitchSection
        title="Confidentialité"
        rows={[
          { key: 'telemetry', label: 'Partager les rapports de crash', description: 'Envoie anonymement les erreurs techniques pour aider à corriger les bugs. Aucune donnée perso, désactivé par défaut, modifiable à tout moment.', on: general.telemetryConsent, flip: () => general$({ telemetryConsent: !general.telemetryConsent }) },
          { key: 'discordRichPresence', label: 'Afficher l’activité sur Discord', description: 'Affiche uniquement un état générique du launcher ou du jeu, sans pseudo ni donnée personnelle.', on: general.discordRichPresence, flip: () => general$({ discordRichPresence: !general.discordRichPresence }) },
        ]}
      />
      <section className="card">
        <div className="card-header">
          <span className="card-title">Java & dossiers</span>
        </div>
        <div className="card-body col" style={{ gap: 20 }}>
          <label className="col">
            <span className="field-label">Langue du launcher</span>
            <select className="ov-select" aria-label="Langue du launcher" value={general.language} onChange={(e) => general$({ language: e.target.value === 'en' ? 'en' : 'fr' })}>
              <option value="fr">Français</option>
              <option value="en">English</option>
            </select>
            <span className="small muted">Interface du launcher uniquement : ce choix ne modifie jamais la langue de Minecraft.</span>
          </label>
          <div className="col">
            <span className="field-label">Langue du jeu (Minecraft)</span>
            <span className="small">
              {`Langue actuelle enregistrée par Minecraft : ${gameLanguageName(gameLanguage)}. Vous pouvez la changer directement dans Minecraft. Le launcher ne la modifie jamais, même après une mise à jour ou une réparation.`}
            </span>
          </div>
          <div className="col">
            <span className="field-label">Dossier d’installation modpack</span>
            <span className="row">
              <input className="ov-input mono grow" aria-label="Dossier d’installation modpack" placeholder="(dossier appdata par défaut)" value={general.installRoot} onChange={(e) => general$({ installRoot: e.target.value })} />
              <button type="button" className="ov-btn ov-btn-ghost" aria-label="Choisir le dossier d’installation" onClick={() => void pick((installRoot) => general$({ installRoot }))}>
                <IconFolder />
              </button>
            </span>
          </div>
          <label className="col">
            <span className="field-label">{`Téléchargements parallèles · ${general.maxConcurrentDownloads}${concurrencyAuto ? ' (automatique)' : ''}`}</span>
            <input type="range" className="ov-slider" aria-label="Téléchargements parallèles" min={1} max={16} step={1} value={general.maxConcurrentDownloads} onChange={(e) => general$({ maxConcurrentDownloads: Number(e.target.value), downloadsUserSet: true })} />
            <span className="small muted">
              Laissé sur le réglage d’origine, le launcher adapte lui-même le nombre de fichiers en vol. Une valeur choisie plafonne les fichiers simultanés et le découpage des gros fichiers ; à 1, le launcher n’ouvre qu’une seule connexion à la fois.
            </span>
          </label>
          <div className="col">
            <span className="field-label">Java par défaut</span>
            <JavaStatus runtimes={runtimes} path={java.path} />
            <span className="row">
              <input className="ov-input mono grow" aria-label="Java par défaut" placeholder="/usr/lib/jvm/java-21 · C:\Program Files\Java\jdk-21" value={java.path} onChange={(e) => java$({ path: e.target.value })} />
              <button type="button" className="ov-btn ov-btn-ghost" aria-label="Choisir le dossier Java" onClick={() => void pick((path) => java$({ path }))}>
                <IconFolder />
              </button>
            </span>
            {runtimes.length > 0 && (
              <select className="ov-select" aria-label="Choisir un Java détecté" value="" onChange={(e) => e.target.value && java$({ path: e.target.value })}>
                <option value="">Choisir un Java détecté…</option>
                {runtimes.map((r) => (
                  <option key={r.path} value={r.path}>
                    {runtimeOption(r)}
                  </option>
                ))}
              </select>
            )}
          </div>
          <DefaultMemory system={system} />
          <ArgumentsField label="Arguments JVM globaux (un par ligne ou séparés par des espaces)" value={java.jvmArgs} onSave={(jvmArgs) => java$({ jvmArgs })} />
          <div className="row">
            <button
              type="button"
              className="ov-btn ov-btn-ghost"
              disabled={testing}
              aria-busy={testing || undefined}
              onClick={() => {
                setTesting(true)
                void testJava(java.path).then((text) => {
                  setMessage(text)
                  setTesting(false)
                })
              }}
            >
              Tester Java
            </button>
            <button
              type="button"
              className="ov-btn ov-btn-danger"
              onClick={() => {
                if (!window.confirm('Réinitialiser tous les paramètres ?')) return
                void store.reset().then(
                  () => toast.success('Paramètres réinitialisés.'),
                  () => {},
                )
              }}
            >
              Réinitialiser
            </button>
          </div>
          {message && <pre className="log-console mono small java-message">{message}</pre>}
        </div>
      </section>
      <section className="card">
        <div className="card-header">
          <span className="card-title">Légal & confidentialité</span>
        </div>
        <div className="card-body col">
          <p className="small">
            Documents officiels du projet Ombrel Vale (ouverts dans votre navigateur). Pour exercer vos droits RGPD (accès, rectification, effacement, opposition) : <strong>{SETTINGS.privacyContact}</strong>.
          </p>
          <div className="row" style={{ flexWrap: 'wrap' }}>
            {LEGAL_LINKS.map((link) => (
              <button key={link.key} type="button" className="ov-btn ov-btn-ghost ov-btn-sm" onClick={() => openLegalLink(link.path)}>
                {`${link.label} ↗`}
              </button>
            ))}
          </div>
          <p className="small muted">
            {settings.legalAcceptedVersion
              ? `Conditions acceptées (version ${settings.legalAcceptedVersion}) · âge déclaré ≥ 15 ans ou accord parental.`
              : 'Conditions acceptées lors de l’utilisation du launcher.'}
          </p>
        </div>
      </section>
      <LowSpecDialog action={lowSpec} onClose={() => setLowSpec(null)} onSaving={setSavingProfile} />
    </div>
  )
}

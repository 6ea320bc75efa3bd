// The first-run wizard: terms and age, launcher language, a Java 21 runtime found or installed, memory and the
// low-spec profile, each step saved before the next; then setup is marked completed and /home replaces it.
import { type ReactNode, useEffect, useRef, useState } from 'react'
import toast from 'react-hot-toast'
import { useNavigate } from 'react-router-dom'

import { BrandLogo } from '../../brand/Brand'
import { DRAG_REGION_ATTRIBUTE } from '../../brand/BrandSplash'
import { IconPlay } from '../../components/icons'
import { RosettaNotice } from '../../components/RosettaNotice'
import { SETTINGS } from '../../config'
import { selectJavaRuntime } from '../../launch/javaChoice'
import { isLowSpecMachine } from '../../launch/memory'
import { hasNativeRuntime } from '../../native/bridge'
import { getAppPaths, JavaRuntimeService } from '../../native/commands'
import { errorMessage } from '../../native/errorText'
import { loadSystemInfo, type SystemInfo } from '../../native/systemInfo'
import { LEGAL_LINKS, openLegalLink } from '../../shared/legalLinks'
import { isAppleSilicon } from '../../shared/memoryRecommendation'
import { isMemoryUserSet, type UiLanguage } from '../../stores/settingsRecords'
import { useSettingsStore } from '../../stores/settingsStore'
import { ACCEPTANCE_REQUIRED_TEXT, LEGAL_VERSION, WIZARD_STEPS, wizardMinMemoryMb, wizardRamChoices, wizardRecommendation } from './wizard'
import '../../styles/screens.css'

type JavaState = 'detecting' | 'found' | 'failed' | 'installing' | 'installed'

// The automatic install runs once per page life: leaving the wizard and coming back does not start it again.
let autoInstallStarted = false

const gold = (text: string) => <strong style={{ color: 'var(--gold-bright)' }}>{text}</strong>

function PrivacyStep({ terms, age, setTerms, setAge }: { terms: boolean; age: boolean; setTerms: (v: boolean) => void; setAge: (v: boolean) => void }) {
  return (
    <div className="col">
      <p className="small">
        {gold('Vos données & vos droits')} — Ombrel Vale est un projet communautaire gratuit, respectueux du RGPD.
      </p>
      <ul className="small">
        <li>La connexion Microsoft est requise pour vérifier votre licence Minecraft (données traitées par Microsoft).</li>
        <li>
          Les journaux de support ne sont transmis au staff <strong>que si vous cliquez vous-même</strong> sur « Envoyer les logs ».
        </li>
        <li>
          <strong>Aucune télémétrie automatique</strong>, aucune publicité, aucune revente de données.
        </li>
        <li>
          Vos jetons de connexion sont <strong>chiffrés</strong> (AES-256-GCM) sur votre machine.
        </li>
      </ul>
      <div className="row" style={{ flexWrap: 'wrap' }}>
        {LEGAL_LINKS.map((link) => (
          <button key={link.key} type="button" className="ov-btn ov-btn-ghost ov-btn-sm" style={{ color: 'var(--gold-bright)' }} onClick={() => openLegalLink(link.path)}>
            {`${link.label} ↗`}
          </button>
        ))}
      </div>
      <label className="row small" style={{ alignItems: 'flex-start' }}>
        <input type="checkbox" aria-label="Conditions" checked={terms} onChange={(e) => setTerms(e.target.checked)} />
        <span>
          J'ai lu et j'accepte les {gold("conditions d'utilisation")} et la {gold('politique de confidentialité')} (droits RGPD : accès,
          rectification, effacement, opposition — contact <strong>{SETTINGS.privacyContact}</strong>).
        </span>
      </label>
      <label className="row small" style={{ alignItems: 'flex-start' }}>
        <input type="checkbox" aria-label="Âge" checked={age} onChange={(e) => setAge(e.target.checked)} />
        <span>
          Je déclare avoir {gold('au moins 15 ans')}, ou, si j'ai moins de 15 ans, disposer de l'{gold("autorisation d'un représentant légal")}.
        </span>
      </label>
      {!(terms && age) && <p className="small danger-text">{ACCEPTANCE_REQUIRED_TEXT}</p>}
    </div>
  )
}

function JavaStep({ state, path, version, onInstall }: { state: JavaState; path: string | null; version: string | null; onInstall: () => void }) {
  let body: ReactNode
  if (state === 'detecting') body = <p className="small">Détection de Java en cours…</p>
  else if (state === 'found' && path) {
    body = (
      <>
        <strong style={{ color: '#a9c794' }}>✓ Java détecté</strong>
        <code className="mono small">{path}</code>
      </>
    )
  } else if (state === 'installed') {
    body = (
      <>
        <strong style={{ color: '#a9c794' }}>✓ Java installé automatiquement</strong>
        <span className="mono small">{version}</span>
      </>
    )
  } else if (state === 'installing') {
    body = (
      <>
        <strong>Installation de Java 21 en cours…</strong>
        <span className="small muted">Téléchargement depuis Adoptium (~180 Mo)</span>
      </>
    )
  } else {
    body = (
      <>
        <p className="small">Java n’a pas été détecté sur votre système.</p>
        <button type="button" className="ov-btn ov-btn-primary" onClick={onInstall}>
          <IconPlay /> Installer Java automatiquement
        </button>
        <p className="small muted">Ou ignorez cette étape et configurez Java plus tard dans Paramètres.</p>
      </>
    )
  }
  return (
    <div className="col">
      <p className="small">Java est nécessaire pour lancer Minecraft. Le launcher peut le détecter ou l’installer automatiquement.</p>
      {body}
    </div>
  )
}

export function FirstRunWizard() {
  const navigate = useNavigate()
  const initial = useSettingsStore.getState().settings
  const [step, setStep] = useState(0)
  const [language, setLanguage] = useState<UiLanguage>(initial.general.language || 'fr')
  const [javaPath, setJavaPath] = useState<string | null>(null)
  const [javaVersion, setJavaVersion] = useState<string | null>(null)
  const [javaState, setJavaState] = useState<JavaState>('detecting')
  const [memoryMb, setMemoryMb] = useState(initial.java.maxMemoryMb || 6144)
  const [byHand, setByHand] = useState(isMemoryUserSet(initial.java))
  const [system, setSystem] = useState<SystemInfo | null>(null)
  const [lowSpec, setLowSpec] = useState(initial.general.performanceProfile === 'lowEnd')
  const [terms, setTerms] = useState(false)
  const [age, setAge] = useState(false)
  const [finishing, setFinishing] = useState(false)
  const live = useRef(true)
  const byHandRef = useRef(byHand)
  byHandRef.current = byHand
  const lowSpecTouched = useRef(false)

  useEffect(() => {
    live.current = true
    void loadSystemInfo().then((info) => {
      if (!live.current) return
      setSystem(info)
      if (!byHandRef.current) setMemoryMb(wizardRecommendation(info).recommendedMb)
      if (!lowSpecTouched.current) setLowSpec(isLowSpecMachine(info.totalMemoryMb, info.cpuCount))
    })
    void JavaRuntimeService.detectRuntimes('').then((detection) => {
      if (!live.current) return
      const chosen = selectJavaRuntime(detection.runtimes ?? [], '')
      if (chosen) {
        setJavaPath(chosen.path)
        setJavaVersion(chosen.version)
        setJavaState('found')
      } else {
        setJavaState('failed')
      }
    })
    return () => {
      live.current = false
    }
  }, [])

  const installJava = async () => {
    setJavaState('installing')
    try {
      const paths = await getAppPaths()
      const answer = (await JavaRuntimeService.installJavaRuntime(`${paths.javaDir}/21`)) as { javaExecutable: string; version?: string; provider?: string }
      if (!live.current) return
      setJavaPath(answer.javaExecutable)
      setJavaVersion(`${answer.version ?? ''} (${answer.provider ?? ''})`)
      setJavaState('installed')
      toast.success('Java installé avec succès !')
    } catch (failure) {
      if (!live.current) return
      setJavaState('failed')
      toast.error(`Installation échouée : ${errorMessage(failure) || 'Erreur inconnue'}`)
    }
  }

  const current = WIZARD_STEPS[step].key
  useEffect(() => {
    if (current !== 'java' || javaState !== 'failed' || autoInstallStarted || !hasNativeRuntime()) return
    autoInstallStarted = true
    void installJava()
  }, [current, javaState])

  const apple = isAppleSilicon(system)
  const settingsByHand = isMemoryUserSet(useSettingsStore.getState().settings.java)
  const minMb = wizardMinMemoryMb(memoryMb, {
    setByHand: settingsByHand,
    currentMinMb: useSettingsStore.getState().settings.java.minMemoryMb,
    appleSilicon: apple,
    lowSpec,
  })

  const saveStep = async () => {
    const store = useSettingsStore.getState()
    if (current === 'privacy') await store.markLegalAccepted(LEGAL_VERSION)
    else if (current === 'language') await store.patchGeneral({ language })
    else if (current === 'java') {
      if (javaPath) await store.patchJava({ path: javaPath })
    } else {
      await store.patchJava({ maxMemoryMb: memoryMb, minMemoryMb: minMb, memoryMode: byHand ? 'manual' : 'auto', memoryUserSet: byHand })
      await store.setPerformanceProfile(lowSpec ? 'lowEnd' : 'standard')
    }
  }

  const finish = async (beforeDone?: () => Promise<void>) => {
    setFinishing(true)
    try {
      await beforeDone?.()
      await useSettingsStore.getState().markSetupCompleted()
      navigate('/home', { replace: true })
    } catch {
      if (live.current) setFinishing(false)
    }
  }

  const next = async () => {
    try {
      await saveStep()
    } catch {
      return
    }
    if (step < WIZARD_STEPS.length - 1) setStep(step + 1)
    else await finish()
  }

  const skip = () => {
    if (!(terms && age)) {
      toast.error(ACCEPTANCE_REQUIRED_TEXT)
      setStep(0)
      return
    }
    void finish(() => useSettingsStore.getState().markLegalAccepted(LEGAL_VERSION))
  }

  const last = step === WIZARD_STEPS.length - 1
  const total = system && system.totalMemoryMb > 0 ? system.totalMemoryMb : null
  const rec = wizardRecommendation(system)
  const continueDisabled = finishing || (current === 'privacy' && !(terms && age)) || (current === 'java' && javaState === 'installing')
  const drag = { [DRAG_REGION_ATTRIBUTE]: '' }

  return (
    <div className="scroll texture-stone wizard" style={{ height: '100%' }}>
      <div className="drag-strip" style={{ height: 32 }} {...drag} />
      <div className="col wizard-column">
        <RosettaNotice />
        <BrandLogo size={72} />
        <h1 className="page-title">Premier lancement</h1>
        <p className="page-subtitle">Configurons votre launcher Ombrel Vale en quelques étapes.</p>
        <div className="row" aria-hidden="true">
          {WIZARD_STEPS.map((s, i) => (
            <span
              key={s.key}
              className="wizard-dot"
              style={{ width: i === step ? 32 : 10, height: 10, borderRadius: 5, background: i <= step ? 'var(--gold)' : 'var(--line)' }}
            />
          ))}
        </div>
        <section className="card wizard-card">
          <div className="card-header">
            <span className="card-title">{WIZARD_STEPS[step].title}</span>
            <span className="small muted">{`Étape ${step + 1} / 4`}</span>
          </div>
          <div className="card-body col">
            {current === 'privacy' && <PrivacyStep terms={terms} age={age} setTerms={setTerms} setAge={setAge} />}
            {current === 'language' && (
              <div className="col">
                <p className="small">
                  Choisissez la langue du launcher. La langue de Minecraft se choisit directement dans le jeu ; le launcher ne la modifie jamais.
                </p>
                <div className="row">
                  {(
                    [
                      ['fr', '🇫🇷 Français'],
                      ['en', '🇬🇧 English'],
                    ] as const
                  ).map(([value, label]) => (
                    <button key={value} type="button" aria-pressed={language === value} className={language === value ? 'ov-btn ov-btn-primary' : 'ov-btn ov-btn-ghost'} onClick={() => setLanguage(value)}>
                      {label}
                    </button>
                  ))}
                </div>
              </div>
            )}
            {current === 'java' && <JavaStep state={javaState} path={javaPath} version={javaVersion} onInstall={() => void installJava()} />}
            {current === 'ram' && (
              <div className="col">
                <p className="small">
                  {`Quantité de mémoire allouée à Minecraft. ${rec.recommendedMb / 1024} Go recommandé${total ? ` pour votre machine (${Math.round(total / 1024)} Go détectés)` : ' pour un modpack lourd'}.`}
                </p>
                {total !== null && total < 6144 && (
                  <div className="advice-box" role="note">
                    Cette machine a moins de 6 Go de mémoire : le modpack (plus de 220 mods) risque de ne pas se charger. Fermez les autres applications avant de jouer et gardez le mode PC peu puissant activé.
                  </div>
                )}
                <div className="grid-2">
                  {wizardRamChoices(system).map((choice) => (
                    <button
                      key={choice.valueMb}
                      type="button"
                      aria-pressed={choice.valueMb === memoryMb}
                      className={choice.valueMb === memoryMb ? 'ov-btn ov-btn-primary' : 'ov-btn ov-btn-ghost'}
                      onClick={() => {
                        setMemoryMb(choice.valueMb)
                        setByHand(true)
                      }}
                    >
                      {choice.label}
                      {choice.recommended && <span className="tag gold">RECOMMANDÉ</span>}
                    </button>
                  ))}
                </div>
                <span className="small mono">{`Min: ${minMb} Mo · Max: ${memoryMb} Mo`}</span>
                <label className="row small" style={{ alignItems: 'flex-start' }}>
                  <input
                    type="checkbox"
                    aria-label="Mode PC peu puissant"
                    checked={lowSpec}
                    onChange={(e) => {
                      lowSpecTouched.current = true
                      setLowSpec(e.target.checked)
                    }}
                  />
                  <span>
                    {gold('Mode PC peu puissant')}
                    {' — distances réduites, shaders coupés, Distant Horizons désactivé et réglages Java allégés. Réversible à tout moment dans Paramètres.'}
                    {system && isLowSpecMachine(system.totalMemoryMb, system.cpuCount) && ' Conseillé pour cette machine.'}
                  </span>
                </label>
              </div>
            )}
            <div className="row spread">
              <button
                type="button"
                className="ov-btn ov-btn-ghost ov-btn-sm"
                disabled={finishing || current === 'privacy'}
                title={current === 'privacy' ? 'Acceptation requise' : undefined}
                onClick={skip}
              >
                Ignorer le tutoriel
              </button>
              <button type="button" className="ov-btn ov-btn-primary" disabled={continueDisabled} onClick={() => void next()}>
                {last ? (
                  <>
                    <IconPlay /> Terminer et jouer
                  </>
                ) : (
                  'Continuer →'
                )}
              </button>
            </div>
          </div>
        </section>
        <span className="screen-footer">Ombrel Vale Launcher · Configuration initiale</span>
      </div>
    </div>
  )
}

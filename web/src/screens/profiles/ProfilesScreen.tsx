// The play profiles: create, duplicate, delete with undo, select, and edit the selected one; every edit is saved
// at once and recorded as the last profile.
import { type KeyboardEvent, useEffect, useState } from 'react'
import toast from 'react-hot-toast'

import { IconFolder, IconPlus, OrnateCorner } from '../../components/icons'
import { formatDate } from '../../i18n/formats'
import type { LaunchMemoryConfig } from '../../launch/memory'
import { GameService, type JavaRuntime, JavaRuntimeService } from '../../native/commands'
import { lastSegments } from '../../native/paths'
import { loadSystemInfo, type SystemInfo } from '../../native/systemInfo'
import { AdviceBox, ArgumentsField } from '../../shared/fields'
import { gbText, planLine, presetChoice } from '../../shared/memoryChoices'
import { MemoryPicker } from '../../shared/MemoryPicker'
import { useModpackStore } from '../../stores/modpackStore'
import { useProfileStore } from '../../stores/profileStore'
import type { LaunchProfile } from '../../stores/settingsRecords'
import { useSettingsStore } from '../../stores/settingsStore'
import { cardMemory, profileMemoryView } from './profileMemory'
import '../../styles/screens.css'

export const UNDO_DELETE_MS = 5_000

export function profilesSubtitle(count: number, runtimes: readonly JavaRuntime[], system: SystemInfo | null): string {
  const plural = count > 1 ? 's' : ''
  const shownRuntime = runtimes.find((r) => r.recommended) ?? runtimes[0]
  const java = shownRuntime ? `Java ${shownRuntime.version} détecté` : 'Aucun Java détecté'
  const ram = system ? Math.round(system.totalMemoryMb / 1024) : 16
  return `${count} instance${plural} configurée${plural} · ${java} · ${ram} GB RAM système.`
}

// Saves the selected profile with the changed fields (undefined removes a field), then records it as the last one.
async function saveSelected(changes: Partial<LaunchProfile>): Promise<void> {
  const { profiles, selectedProfileId, saveProfile } = useProfileStore.getState()
  const selected = profiles.find((p) => p.id === selectedProfileId) ?? profiles[0]
  if (!selected) return
  await saveProfile({ ...selected, ...changes })
  await useSettingsStore.getState().setLastProfileId(selected.id)
}

const save = (changes: Partial<LaunchProfile>) => void saveSelected(changes).catch(() => {})

function deleteWithUndo(profile: LaunchProfile) {
  void useProfileStore
    .getState()
    .deleteProfile(profile.id)
    .catch(() => {})
  toast(
    (t) => (
      <span className="row">
        <span>
          Profil <strong>{profile.name}</strong> supprimé.
        </span>
        <button
          type="button"
          className="ov-btn ov-btn-ghost ov-btn-sm"
          onClick={() => {
            toast.dismiss(t.id)
            void useProfileStore
              .getState()
              .saveProfile(profile)
              .then(
                () => toast.success(`Profil ${profile.name} restauré.`),
                () => {},
              )
          }}
        >
          Annuler
        </button>
      </span>
    ),
    { duration: UNDO_DELETE_MS },
  )
}

interface ProfileCardProps {
  profile: LaunchProfile
  active: boolean
  single: boolean
  launch: LaunchMemoryConfig | undefined
  // The manifest's game version; none before a manifest is known.
  gameVersion: string | undefined
}

function ProfileCard({ profile, active, single, launch, gameVersion }: ProfileCardProps) {
  const java = useSettingsStore((s) => s.settings.java)
  const memory = cardMemory(java, profile, launch)
  const select = () => void useProfileStore.getState().selectProfile(profile.id).catch(() => {})
  return (
    <div
      className={active ? 'profile-card active' : 'profile-card'}
      role="button"
      tabIndex={0}
      aria-pressed={active}
      aria-label={profile.name}
      style={{ flexDirection: 'column', alignItems: 'flex-start', gap: 8 }}
      onClick={select}
      onKeyDown={(e: KeyboardEvent) => {
        if (e.key === 'Enter' && e.target === e.currentTarget) select()
      }}
    >
      <OrnateCorner style={{ position: 'absolute', top: 4, left: 4 }} />
      <OrnateCorner style={{ position: 'absolute', top: 4, right: 4, transform: 'scaleX(-1)' }} />
      <div className="profile-skin" />
      <strong>{profile.name}</strong>
      <span className="small muted">{gameVersion ? `MC ${gameVersion} · ${memory.line}` : memory.line}</span>
      <div className="col small" style={{ width: '100%' }}>
        <div className="kv-row">
          <span>Java</span>
          <span>{profile.javaPath ? lastSegments(profile.javaPath, 3) : 'auto'}</span>
        </div>
        <div className="kv-row">
          <span>RAM</span>
          <span>{memory.row}</span>
        </div>
        <div className="kv-row">
          <span>Joué</span>
          <span>{profile.lastUsedAt ? formatDate(profile.lastUsedAt) : '—'}</span>
        </div>
      </div>
      <div className="row profile-actions">
        <button
          type="button"
          className="ov-btn ov-btn-ghost ov-btn-sm"
          onClick={(e) => {
            e.stopPropagation()
            void useProfileStore
              .getState()
              .duplicateProfile(profile.id)
              .then(
                () => toast.success('Profil dupliqué.'),
                () => {},
              )
          }}
          onKeyDown={(e) => e.stopPropagation()}
        >
          Dupliquer
        </button>
        <button
          type="button"
          className="ov-btn ov-btn-danger ov-btn-sm"
          disabled={single}
          onClick={(e) => {
            e.stopPropagation()
            deleteWithUndo(profile)
          }}
          onKeyDown={(e) => e.stopPropagation()}
        >
          Supprimer
        </button>
      </div>
    </div>
  )
}

function ProfileMemory({ profile, system, launch }: { profile: LaunchProfile; system: SystemInfo | null; launch: LaunchMemoryConfig | undefined }) {
  const java = useSettingsStore((s) => s.settings.java)
  const total = system?.totalMemoryMb
  const view = profileMemoryView(java, profile, launch, total || undefined)
  const { rec, plan, shownMax, sliderGb, minGb, inherited, advice } = view
  return (
    <div className="col" style={{ gridColumn: '1 / -1' }}>
      <span className="field-label">
        Mémoire allouée · <span style={{ color: 'var(--gold-bright)' }}>{shownMax}</span> GB
        {system && ` (recommandé ${rec.recommendedMb / 1024} GB / max ${rec.maxAllowedMb / 1024} GB)`}
      </span>
      <span className="row small">
        <span className="grow">{inherited ? `hérité des Paramètres (${shownMax} Go)` : 'Valeur spécifique à ce profil'}</span>
        <button type="button" className="ov-btn ov-btn-ghost ov-btn-sm" disabled={inherited} onClick={() => save({ minMemoryMb: undefined, maxMemoryMb: undefined })}>
          Hériter des Paramètres
        </button>
      </span>
      <MemoryPicker
        label="Mémoire allouée"
        presetsGb={rec.presetsGb}
        maxGb={sliderGb}
        maxAllowedGb={rec.maxAllowedMb / 1024}
        shownMax={gbText(sliderGb * 1024)}
        minTitle={`Mémoire minimale (Xms) · ${gbText(minGb * 1024)} GB`}
        minLabel="Mémoire minimale"
        minGb={minGb}
        planText={planLine(plan)}
        systemText={`RAM système : ${gbText(total || 16384)} GB · ${rec.minMb / 1024}–${rec.maxAllowedMb / 1024} GB dispo`}
        onPreset={(n) => {
          const choice = presetChoice(n)
          save(choice)
          toast.success(`RAM réglée à ${n} GB (-Xms${choice.minMemoryMb / 1024}G -Xmx${n}G)`)
        }}
        onChoice={save}
        onMinMb={(minMemoryMb) => save({ minMemoryMb })}
      />
      {advice && <AdviceBox level={advice.level} message={advice.message} />}
    </div>
  )
}

function Configuration({ profile, runtimes, system, launch }: { profile: LaunchProfile; runtimes: JavaRuntime[]; system: SystemInfo | null; launch: LaunchMemoryConfig | undefined }) {
  const settingsJavaPath = useSettingsStore((s) => s.settings.java.path)
  const pick = async (field: 'javaPath' | 'gameDir', done: string) => {
    const folder = await GameService.pickDirectory()
    if (!folder) return
    save({ [field]: folder })
    toast.success(done)
  }
  return (
    <section className="card">
      <div className="card-header">
        <span className="card-title">{`Configuration · ${profile.name}`}</span>
      </div>
      <div className="card-body grid-2">
        <label className="col">
          <span className="field-label">Nom de l’instance</span>
          <input className="ov-input" aria-label="Nom de l’instance" value={profile.name} onChange={(e) => save({ name: e.target.value })} />
        </label>
        <div className="col">
          <span className="field-label">Java executable</span>
          <span className="row">
            <input
              className="ov-input mono grow"
              aria-label="Java executable"
              placeholder="(auto)"
              value={profile.javaPath || settingsJavaPath || ''}
              onChange={(e) => save({ javaPath: e.target.value || undefined })}
            />
            <button type="button" className="ov-btn ov-btn-ghost" aria-label="Choisir le Java du profil" onClick={() => void pick('javaPath', 'Chemin Java mis à jour pour ce profil.')}>
              <IconFolder />
            </button>
          </span>
          {runtimes.length > 0 && (
            <select className="ov-select" aria-label="Choisir un Java détecté" value="" onChange={(e) => e.target.value && save({ javaPath: e.target.value })}>
              <option value="">Choisir un Java détecté…</option>
              {runtimes.map((r) => (
                <option key={r.path} value={r.path}>
                  {`${r.version}${r.recommended ? ' ⭐ Recommandé' : ''} — ${r.path}`}
                </option>
              ))}
            </select>
          )}
        </div>
        <ProfileMemory profile={profile} system={system} launch={launch} />
        <div className="col">
          <span className="field-label">Dossier de l’instance</span>
          <span className="row">
            <input
              className="ov-input mono grow"
              aria-label="Dossier de l’instance"
              placeholder="(dossier d’installation par défaut)"
              value={profile.gameDir}
              onChange={(e) => save({ gameDir: e.target.value })}
            />
            <button type="button" className="ov-btn ov-btn-ghost" aria-label="Choisir le dossier de l’instance" onClick={() => void pick('gameDir', 'Dossier de l’instance mis à jour.')}>
              <IconFolder />
            </button>
          </span>
        </div>
        <ArgumentsField label="Arguments JVM (un par ligne ou séparés par des espaces)" value={profile.jvmArgs} onSave={(jvmArgs) => save({ jvmArgs })} />
        <ArgumentsField label="Arguments Minecraft (un par ligne ou séparés par des espaces)" value={profile.minecraftArgs} onSave={(minecraftArgs) => save({ minecraftArgs })} />
      </div>
    </section>
  )
}

export function ProfilesScreen() {
  const profiles = useProfileStore((s) => s.profiles)
  const selectedId = useProfileStore((s) => s.selectedProfileId)
  const javaPath = useSettingsStore((s) => s.settings.java.path)
  const launch = useModpackStore((s) => s.manifest?.launch) as LaunchMemoryConfig | undefined
  const gameVersion = useModpackStore((s) => (s.manifest?.minecraft as { version?: string } | undefined)?.version)
  const [system, setSystem] = useState<SystemInfo | null>(null)
  const [runtimes, setRuntimes] = useState<JavaRuntime[]>([])

  useEffect(() => {
    let live = true
    void loadSystemInfo().then((info) => live && setSystem(info))
    void JavaRuntimeService.detectRuntimes(javaPath).then(
      (d) => live && setRuntimes((d.runtimes ?? []).filter((r) => r.exists && r.major === 21)),
    )
    return () => {
      live = false
    }
  }, [javaPath])

  const selected = profiles.find((p) => p.id === selectedId) ?? profiles[0] ?? null
  const create = async () => {
    const profile = await useProfileStore.getState().createProfile()
    await useSettingsStore.getState().setLastProfileId(profile.id)
    toast.success('Nouveau profil créé.')
  }

  return (
    <div className="grid-stack" style={{ paddingTop: 24 }}>
      <header className="page-header row spread">
        <div>
          <div className="page-eyebrow">Garnison · Instances Java</div>
          <h1 className="page-title">Instances Minecraft</h1>
          <p className="page-subtitle">{profilesSubtitle(profiles.length, runtimes, system)}</p>
        </div>
        <button type="button" className="ov-btn ov-btn-primary" onClick={() => void create().catch(() => {})}>
          <IconPlus /> Nouvelle Instance
        </button>
      </header>
      <div className="grid-4">
        {profiles.map((p) => (
          <ProfileCard key={p.id} profile={p} active={p === selected} single={profiles.length === 1} launch={launch} gameVersion={gameVersion} />
        ))}
      </div>
      {selected && <Configuration profile={selected} runtimes={runtimes} system={system} launch={launch} />}
    </div>
  )
}

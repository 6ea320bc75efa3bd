// The settings screen's default memory: automatic or chosen by hand, its presets, slider and typed size, the plan
// a launch will use, and the advice for it.
import toast from 'react-hot-toast'
import { useTranslation } from 'react-i18next'

import { autoMaxMemoryMb, lowMemoryWarning, resolveLaunchMemory } from '../../launch/memory'
import type { SystemInfo } from '../../native/systemInfo'
import { AdviceBox } from '../../shared/fields'
import { gbText, planLine, presetChoice } from '../../shared/memoryChoices'
import { MemoryPicker } from '../../shared/MemoryPicker'
import { isAppleSilicon, memoryAdvice, memoryRecommendation } from '../../shared/memoryRecommendation'
import { useModpackStore } from '../../stores/modpackStore'
import { useProfileStore } from '../../stores/profileStore'
import { isMemoryUserSet, type LauncherSettings, type LaunchProfile } from '../../stores/settingsRecords'
import { useSettingsStore } from '../../stores/settingsStore'

export function useSelectedProfile() {
  return useProfileStore((s) => s.profiles.find((p) => p.id === s.selectedProfileId) ?? s.profiles[0] ?? null)
}

export function defaultMemoryView(settings: LauncherSettings, system: SystemInfo | null, profile: LaunchProfile | null, launch: unknown) {
  const java = settings.java
  const total = system?.totalMemoryMb || 16384
  const apple = isAppleSilicon(system)
  const automatic = java.jvmOptimized !== false && !isMemoryUserSet(java)
  const rec = memoryRecommendation(total, { appleSilicon: apple, automatic })
  const plan = resolveLaunchMemory(java, profile, launch as never, total)
  const v = Math.round((automatic ? autoMaxMemoryMb(total) : java.maxMemoryMb) / 1024)
  const vMin = automatic
    ? apple || settings.general.performanceProfile === 'lowEnd'
      ? 1
      : Math.min(4, v)
    : Math.round(java.minMemoryMb / 1024)
  return { total, apple, automatic, rec, plan, v, vMin }
}

export function DefaultMemory({ system }: { system: SystemInfo | null }) {
  const { t } = useTranslation()
  const settings = useSettingsStore((s) => s.settings)
  const patchJava = useSettingsStore((s) => s.patchJava)
  const profile = useSelectedProfile()
  const manifest = useModpackStore((s) => s.manifest)
  const { total, apple, automatic, rec, plan, v, vMin } = defaultMemoryView(settings, system, profile, manifest?.launch)
  const save = (patch: Parameters<typeof patchJava>[0]) => void patchJava(patch).catch(() => {})

  const warning = lowMemoryWarning(settings.general.performanceProfile, plan.effectiveMaxMb)
  const advice = warning
    ? { level: 'low' as const, message: warning }
    : plan.source === 'settings' && plan.effectiveMaxMb
      ? memoryAdvice(plan.effectiveMaxMb / 1024, rec)
      : null

  return (
    <div className="col memory-settings">
      <span className="field-label">
        {`RAM par défaut · ${v} GB`}
        {system && ` (recommandé ${rec.recommendedMb / 1024} GB / max ${rec.maxAllowedMb / 1024} GB)`}
      </span>
      <label className="row small">
        <input
          type="checkbox"
          checked={automatic}
          onChange={(e) =>
            save(
              e.target.checked
                ? { memoryMode: 'auto', memoryUserSet: false, jvmOptimized: true }
                : { memoryMode: 'manual', memoryUserSet: true, minMemoryMb: vMin * 1024, maxMemoryMb: v * 1024 },
            )
          }
        />
        Ajuster automatiquement la mémoire à mon ordinateur
      </label>
      {apple && (
        <p className="small muted">
          {`Votre Mac partage sa mémoire entre macOS, le processeur et le GPU. Le mode automatique prévoit ${rec.recommendedMb / 1024} Go au maximum pour Minecraft, avec 1 Go au démarrage, puis augmente selon les besoins. Les choix manuels restent prioritaires.`}
        </p>
      )}
      <MemoryPicker
        label="RAM par défaut"
        presetsGb={rec.presetsGb}
        maxGb={v}
        maxAllowedGb={rec.maxAllowedMb / 1024}
        shownMax={String(v)}
        minTitle={`Mémoire minimale par défaut (Xms) · ${vMin} GB`}
        minLabel="Mémoire minimale par défaut"
        minGb={vMin}
        planText={planLine(plan)}
        systemText={`RAM système : ${(total / 1024).toFixed(1)} GB · ${rec.minMb / 1024}–${rec.maxAllowedMb / 1024} GB allouable`}
        onPreset={(n) => {
          save({ ...presetChoice(n), memoryUserSet: true })
          toast.success(`RAM par défaut réglée à ${n} GB`)
        }}
        onChoice={(choice) => save({ ...choice, memoryUserSet: true })}
        onMinMb={(minMemoryMb) => save({ minMemoryMb, memoryUserSet: true })}
      >
        {plan.source === 'auto' && (
          <p className="small muted">{t('settings.performance.ramAuto', { gb: plan.effectiveMaxMb ? gbText(plan.effectiveMaxMb) : '4–8' })}</p>
        )}
        {plan.source === 'profile' && profile && (
          <p className="small notice-box">
            {`Le profil “${profile.name}” force ${plan.maxMb !== undefined ? `${gbText(plan.maxMb)} Go` : 'la mémoire du jeu'} — Paramètres ignorés`}
          </p>
        )}
      </MemoryPicker>
      {advice && <AdviceBox level={advice.level} message={advice.message} />}
    </div>
  )
}

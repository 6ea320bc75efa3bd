// The launcher's updates: the native check through the update watcher (forced only by the button, never asked
// outside the shell) beside the launcher API's publication record for this platform.
import { useCallback, useEffect, useRef, useState } from 'react'
import toast from 'react-hot-toast'

import { installAvailableUpdate, updateWatcher, useUpdateSnapshot } from '../../activity/updateWatcher'
import { updateActionLabels } from '../../activity/versions'
import { getUpdates } from '../../api/endpoints'
import { IconRefresh } from '../../components/icons'
import { formatTime } from '../../i18n/formats'
import { hasNativeRuntime } from '../../native/bridge'
import { detectPlatform, knownPlatform } from '../../native/commands'
import { errorMessage } from '../../native/errorText'
import type { PlatformInfo } from '../../native/platform'
import { updateInstallFailureText } from '../../native/updates'
import { type Opening, useOpening } from '../../shared/screenOpening'
import { MANIFEST_UNAVAILABLE_TEXT, manifestNameOr, useModpack, usePlatform } from '../../shared/useModpack'
import { useModpackStore } from '../../stores/modpackStore'
import '../../styles/screens.css'

export const NO_NATIVE_UPDATE_TEXT = 'Aucune mise à jour native détectée.'
export const NO_UPDATE_TEXT = 'Aucune mise à jour du launcher disponible (signature vérifiée localement).'
export const earlierAnswerText = (at: number) => `Résultat de la vérification de ${formatTime(at)}.`
export const CHECKING_TEXT = 'Vérification des mises à jour en cours…'
export const CHECK_FAILED_TEXT =
  'Le launcher n’a pas pu vérifier s’il existe une nouvelle version : cette version est peut-être dépassée. Relancez la vérification une fois la connexion rétablie.'

// A check that failed or has not answered yet says nothing of the version: "à jour" only after one that answered.
export function nativeUpdaterState(native: boolean, outcome: 'checking' | 'failed' | 'answered', available: boolean): string {
  if (!native) return 'indisponible (mode web)'
  if (available) return 'mise à jour détectée'
  if (outcome === 'failed') return 'état inconnu (vérification impossible)'
  return outcome === 'checking' ? 'vérification en cours…' : 'à jour'
}

interface Publication {
  version?: string
  changelog?: string
}

// A check's outcome: the publication record (none when its request failed) and, when the native answer came
// from an earlier check, that check's time; or the check's failure.
type CheckOutcome = { publication: Publication | null; answeredAt: number | null } | { error: string }

const failureText = (failure: unknown) => errorMessage(failure) || 'Vérification impossible.'

type Answer = ReturnType<typeof updateWatcher.lastAnswer>

// The native check, and the time of its answer when it is still `earlier`, the one known as the visit began
// (null for an answer of this visit).
async function nativeCheck(force: boolean, earlier: Answer): Promise<number | null> {
  await updateWatcher.refresh({ force })
  const answer = updateWatcher.lastAnswer()
  return answer !== null && answer === earlier ? answer.at : null
}

async function checkUpdates(platform: PlatformInfo, force: boolean, earlier: Answer): Promise<CheckOutcome> {
  const native = hasNativeRuntime()
  const [publication, answered] = await Promise.all([
    getUpdates(platform.platform).then(
      (r) => ({ record: r as Publication }),
      (failure: unknown) => ({ failure }),
    ),
    native ? nativeCheck(force, earlier).then((answeredAt) => ({ answeredAt }), (failure: unknown) => ({ failure })) : null,
  ])
  if (answered && 'failure' in answered) return { error: failureText(answered.failure) }
  if ('record' in publication) return { publication: publication.record, answeredAt: answered?.answeredAt ?? null }
  // The servers did not answer now: an earlier answer is not taken for today's, nor is no answer at all.
  if (!answered) return { error: failureText(publication.failure) }
  if (answered.answeredAt === null) return { publication: null, answeredAt: null }
  try {
    await updateWatcher.refresh({ force: true })
    return { publication: null, answeredAt: null }
  } catch (failure) {
    return { error: failureText(failure) }
  }
}

type UpdatesOpening = CheckOutcome & { platform: PlatformInfo }

// The opening check, asked as the address changes to this screen: the platform, then the first check for it
// (its request leaves at once when the platform is already known).
export async function openUpdatesScreen(): Promise<UpdatesOpening> {
  const earlier = updateWatcher.lastAnswer()
  const platform = knownPlatform() ?? (await detectPlatform())
  return { platform, ...(await checkUpdates(platform, false, earlier)) }
}

function publicationOf(opening: Opening<UpdatesOpening> | null): Publication | null {
  const value = opening?.value
  return value && 'publication' in value ? value.publication : null
}

function answeredAtOf(opening: Opening<UpdatesOpening> | null): number | null {
  const value = opening?.value
  return value && 'answeredAt' in value ? value.answeredAt : null
}

function errorOf(opening: Opening<UpdatesOpening> | null): string | null {
  const value = opening?.value
  return value && 'error' in value ? value.error : null
}

export function UpdatesScreen() {
  const opening = useOpening<UpdatesOpening>('/updates')
  const { platform } = usePlatform(
    opening === null ? null : opening.settled ? opening.value!.platform : opening.done.then((v) => v.platform),
  )
  const modpack = useModpack(platform)
  const { manifest } = modpack
  const snapshot = useUpdateSnapshot()
  const labels = updateActionLabels(snapshot.installMode, snapshot.version)
  const [publication, setPublication] = useState<Publication | null>(publicationOf(opening))
  const [checking, setChecking] = useState(opening !== null && !opening.settled)
  const [error, setError] = useState<string | null>(errorOf(opening))
  // The time of the earlier check whose answer this visit shows, when it did not ask one itself.
  const [answeredAt, setAnsweredAt] = useState<number | null>(answeredAtOf(opening))
  // Whether a check of this visit has ended: until then nothing is known of the version.
  const [ended, setEnded] = useState(opening?.settled === true)
  const [installing, setInstalling] = useState(false)
  const [handoff, setHandoff] = useState<string | null>(null)
  const manifestFailed = useModpackStore((s) => s.manifestFailed)
  const live = useRef(true)
  const native = hasNativeRuntime()
  // This visit's first check, when the navigation already asked it, and whether it answered before the screen
  // showed (its outcome is then on screen from the first paint).
  const openingCheck = useRef(opening)
  const openingShown = useRef(opening?.settled === true)
  const [earlier] = useState(updateWatcher.lastAnswer)

  const check = useCallback(async (force: boolean) => {
    if (!platform) return
    const first = openingCheck.current
    openingCheck.current = null
    if (first && openingShown.current) return
    setChecking(true)
    setError(null)
    const outcome = await (first ? first.done : checkUpdates(platform, force, earlier))
    if (!live.current) return
    if ('error' in outcome) setError(outcome.error)
    else {
      setPublication(outcome.publication)
      setAnsweredAt(outcome.answeredAt)
    }
    setChecking(false)
    setEnded(true)
  }, [platform, earlier])

  useEffect(() => {
    if (!platform || useModpackStore.getState().manifest) return
    // A failed load is the store's: the row then stops reading as loading.
    modpack.refreshManifest().catch(() => {})
  }, [platform])

  useEffect(() => {
    live.current = true
    void check(false)
    return () => {
      live.current = false
    }
  }, [check])

  const install = async () => {
    if (!snapshot.available) {
      toast.error(NO_NATIVE_UPDATE_TEXT)
      return
    }
    setInstalling(true)
    try {
      const outcome = await installAvailableUpdate()
      if (outcome.handoff && outcome.message) setHandoff(outcome.message)
      if (outcome.message) toast.success(outcome.message, { duration: 12_000 })
    } catch (failure) {
      toast.error(updateInstallFailureText(failure, 'updates'))
    } finally {
      if (live.current) setInstalling(false)
    }
  }

  const outcome = checking || !ended ? 'checking' : error !== null ? 'failed' : 'answered'

  const installButton = (
    <button type="button" className="ov-btn ov-btn-primary" disabled={installing || handoff !== null} title={labels.help} onClick={() => void install()}>
      {handoff !== null ? 'Installateur système ouvert' : installing ? labels.busyLabel : labels.label}
    </button>
  )

  return (
    <div className="grid-stack" style={{ paddingTop: 24 }}>
      <header className="page-header row spread">
        <div>
          <div className="page-eyebrow">Mises à jour</div>
          <h1 className="page-title">Mises à jour</h1>
          <p className="page-subtitle">Vérification automatique des mises à jour du launcher et du modpack.</p>
        </div>
        <button type="button" className="ov-btn ov-btn-ghost" disabled={checking} onClick={() => void check(true)}>
          <IconRefresh />
          {checking ? 'Vérification…' : 'Vérifier maintenant'}
        </button>
      </header>
      {error && snapshot.available && (
        <div className="error-box" role="alert">
          {error}
        </div>
      )}
      {snapshot.available && snapshot.critical && (
        <div className="error-box col" role="alert">
          <strong>Mise à jour obligatoire</strong>
          <span>{`Cette version (v${snapshot.version}) est requise pour continuer à utiliser le launcher. Vous ne pouvez pas la reporter.`}</span>
          {installButton}
        </div>
      )}
      <div className="grid-2">
        <section className="card">
          <div className="card-header">
            <span className="card-title">Disponibles</span>
          </div>
          <div className="card-body col">
            {snapshot.available ? (
              <>
                <span className="row tag-row">
                  <strong>{`Ombrel Vale Launcher · v${snapshot.version}`}</strong>
                  <span className="tag gold">Launcher</span>
                </span>
                <p className="small">{snapshot.notes || 'Mise à jour signée disponible.'}</p>
                {(handoff ?? labels.help) && <p className="small muted">{handoff ?? labels.help}</p>}
                {installButton}
              </>
            ) : outcome === 'checking' ? (
              <p className="small muted">{CHECKING_TEXT}</p>
            ) : outcome === 'failed' ? (
              // A check that did not answer says nothing of the version the server offers.
              <div className="error-box col" role="alert">
                <strong>Vérification des mises à jour impossible</strong>
                <span>{CHECK_FAILED_TEXT}</span>
                <span className="small">{error}</span>
                <button type="button" className="ov-btn ov-btn-ghost ov-btn-sm" onClick={() => void check(true)}>
                  Réessayer la vérification
                </button>
              </div>
            ) : (
              <>
                <p className="small">{NO_UPDATE_TEXT}</p>
                {answeredAt !== null && <p className="small muted">{earlierAnswerText(answeredAt)}</p>}
                {publication?.version && (
                  <p className="small muted">
                    {`Dernière publication serveur: launcher v${publication.version}${publication.changelog ? ` · ${publication.changelog}` : ''}`}
                  </p>
                )}
              </>
            )}
          </div>
        </section>
        <section className="card">
          <div className="card-header">
            <span className="card-title">État courant</span>
          </div>
          <div className="card-body">
            <div className="kv-row">
              <span>Launcher local</span>
              <span>{`v${snapshot.currentVersion} (${platform?.platform ?? 'browser'})`}</span>
            </div>
            <div className="kv-row">
              <span>Manifest local</span>
              <span>{manifestNameOr(manifest, manifestFailed, MANIFEST_UNAVAILABLE_TEXT)}</span>
            </div>
            <div className="kv-row">
              <span>Canal</span>
              <span>{(manifest?.channel as string | undefined) ?? '—'}</span>
            </div>
            <div className="kv-row">
              <span>Updater natif</span>
              <span>{nativeUpdaterState(native, outcome, snapshot.available)}</span>
            </div>
          </div>
        </section>
      </div>
    </div>
  )
}

// The update banner above every screen, and the blocking gate of a critical update.
import { useState } from 'react'
import toast from 'react-hot-toast'

import { UPDATE_GONE_TEXT, updateWatcher, useUpdateSnapshot } from '../activity/updateWatcher'
import { updateActionLabels } from '../activity/versions'
import { IconDownload, IconRefresh, IconWarning } from '../components/icons'
import { Modal } from '../components/Modal'
import { SETTINGS } from '../config'
import { hasNativeRuntime, openExternalUrl } from '../native/bridge'
import { installUpdate, updateInstallFailureText } from '../native/updates'

// Busy state and hand-off message of one install button.
function useInstall(recheck: boolean) {
  const [busy, setBusy] = useState(false)
  const [handoff, setHandoff] = useState<string | null>(null)
  const run = async () => {
    setBusy(true)
    let restarting = false
    try {
      const snapshot = recheck ? await updateWatcher.refresh({ force: true }) : updateWatcher.getSnapshot()
      if (recheck && !snapshot.available) throw new Error(UPDATE_GONE_TEXT)
      if (snapshot.installMode === 'manual') {
        openExternalUrl(SETTINGS.productSiteUrl)
        return
      }
      const answer = await installUpdate()
      if (answer.handoff) {
        setHandoff(answer.message ?? '')
        toast.success(answer.message ?? '', { duration: 12_000 })
      } else {
        restarting = !recheck
      }
    } catch (error) {
      toast.error(updateInstallFailureText(error, 'banner'))
    } finally {
      if (!restarting) setBusy(false)
    }
  }
  return { busy, handoff, run }
}

function InstallButton({ busy, handoff, run }: ReturnType<typeof useInstall>) {
  const snapshot = useUpdateSnapshot()
  const labels = updateActionLabels(snapshot.installMode, snapshot.version)
  const label = handoff !== null ? 'Installateur système ouvert' : busy ? labels.busyLabel : labels.label
  return (
    <button
      type="button"
      className="ov-btn ov-btn-primary ov-btn-sm"
      title={labels.help}
      disabled={busy || handoff !== null}
      onClick={() => void run()}
    >
      {busy ? <IconRefresh size={14} /> : <IconDownload size={14} />}
      {label}
    </button>
  )
}

export function UpdateBanner() {
  const snapshot = useUpdateSnapshot()
  const install = useInstall(true)
  if (!snapshot.available) return null
  const help = updateActionLabels(snapshot.installMode, snapshot.version).help
  let text = `Ombrel Vale Launcher v${snapshot.version ?? ''}`
  if (snapshot.critical) text += ' · requise pour continuer'
  if (snapshot.notes) text += ` · ${snapshot.notes}`
  if (install.handoff !== null) text += ` · ${install.handoff}`
  else if (help) text += ` · ${help}`
  return (
    <div className={snapshot.critical ? 'update-banner critical' : 'update-banner'} role="status">
      <strong>{snapshot.critical ? 'Mise à jour obligatoire' : 'Mise à jour disponible'}</strong>
      <span className="grow">{text}</span>
      <InstallButton {...install} />
    </div>
  )
}

export function CriticalUpdateGate() {
  const snapshot = useUpdateSnapshot()
  const install = useInstall(false)
  if (!snapshot.available || !snapshot.critical) return null
  const help = updateActionLabels(snapshot.installMode, snapshot.version).help
  const first = 'Mise à jour obligatoire pour continuer à jouer.'
  const automatic =
    "Une mise à jour de sécurité critique du launcher est requise. Le jeu ne peut pas être lancé tant qu'elle n'est pas installée. Clique sur « Installer » : le launcher se mettra à jour puis redémarrera automatiquement."
  let body: string
  if (install.handoff !== null) body = install.handoff
  else if (snapshot.installMode === 'automatic') body = automatic
  else body = `${automatic.split('. ').slice(0, 2).join('. ')}. ${help ?? ''}`
  const run = () => (hasNativeRuntime() ? install.run() : Promise.resolve())
  return (
    <Modal
      open
      blocking
      variant="danger"
      onClose={() => {}}
      title="Mise à jour obligatoire"
      icon={<IconWarning />}
      footer={<InstallButton {...install} run={run} />}
    >
      <div role="alert" aria-live="assertive">
        <p>{first}</p>
        <p>{body}</p>
      </div>
    </Modal>
  )
}

// The confirmation before the low-spec performance profile is switched on or restored.
import { useState } from 'react'
import toast from 'react-hot-toast'
import { useTranslation } from 'react-i18next'

import { IconPulse } from '../../components/icons'
import { Modal } from '../../components/Modal'
import { errorMessage } from '../../native/errorText'
import { useSettingsStore } from '../../stores/settingsStore'

export type LowSpecAction = 'enable' | 'restore'

export function LowSpecDialog({ action, onClose, onSaving }: { action: LowSpecAction | null; onClose: () => void; onSaving: (saving: boolean) => void }) {
  const { t } = useTranslation()
  const [saving, setSaving] = useState(false)
  const enable = action === 'enable'
  const k = (key: string) => t(`settings.performance.lowEnd.${key}`)

  const confirm = async () => {
    setSaving(true)
    onSaving(true)
    try {
      await useSettingsStore.getState().setPerformanceProfile(enable ? 'lowEnd' : 'standard')
      onClose()
      toast.success(k(enable ? 'enabledToast' : 'restoredToast'))
    } catch (failure) {
      toast.error(errorMessage(failure) || k('saveError'))
    } finally {
      setSaving(false)
      onSaving(false)
    }
  }

  return (
    <Modal
      open={action !== null}
      onClose={onClose}
      blocking={saving}
      icon={<IconPulse />}
      closeLabel={k('close')}
      title={k(enable ? 'enableTitle' : 'restoreTitle')}
      footer={
        <>
          <button type="button" className="ov-btn ov-btn-ghost" disabled={saving} onClick={onClose}>
            {k(enable ? 'cancel' : 'keep')}
          </button>
          <button type="button" className="ov-btn ov-btn-primary" disabled={saving} onClick={() => void confirm()}>
            {saving ? k('saving') : k(enable ? 'enableAction' : 'restoreAction')}
          </button>
        </>
      }
    >
      <p>{k(enable ? 'enableIntro' : 'restoreIntro')}</p>
      {enable && (
        <ul className="small">
          <li>{k('distantHorizons')}</li>
          <li>{k('distances')}</li>
          <li>{k('graphics')}</li>
        </ul>
      )}
      <p className="small muted">{k(enable ? 'safety' : 'restoreSafety')}</p>
    </Modal>
  )
}

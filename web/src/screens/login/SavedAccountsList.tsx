// The saved accounts on the login screen, newest first, for a one-click switch.
import toast from 'react-hot-toast'
import { useNavigate } from 'react-router-dom'

import { formatDate } from '../../i18n/formats'
import { errorMessage } from '../../native/errorText'
import type { SavedAccount } from '../../stores/authState'
import { useAccountStore } from '../../stores/accountStore'

export function savedAccountNote(entry: SavedAccount): string {
  if (entry.requiresReauth) return 'Reconnexion requise'
  if (entry.vaultLocked) return 'Coffre indisponible · Réessayer'
  return `${entry.state.mode === 'custom' ? 'Ombrel' : 'Microsoft'} · ${formatDate(entry.lastUsedAt)}`
}

export function SavedAccountsList() {
  const accounts = useAccountStore((s) => s.accounts)
  const navigate = useNavigate()
  const listed = accounts
    .filter((a) => a.state.mode !== 'none')
    .sort((a, b) => Date.parse(b.lastUsedAt) - Date.parse(a.lastUsedAt))
  if (listed.length === 0) return null

  const choose = async (entry: SavedAccount) => {
    if (entry.requiresReauth) {
      toast.error('Reconnectez-vous avec Microsoft pour réactiver ce compte.')
      return
    }
    try {
      await useAccountStore.getState().switchAccount(entry.id)
      navigate('/home', { replace: true })
    } catch (error) {
      toast.error(errorMessage(error) || 'Basculement du compte échoué.')
    }
  }
  const remove = async (entry: SavedAccount) => {
    try {
      await useAccountStore.getState().removeAccount(entry.id)
    } catch {
      toast.error('Suppression du compte échouée.')
    }
  }

  return (
    <div className="login-accounts">
      <div className="field-label">Comptes enregistrés</div>
      {listed.map((entry) => (
        <div key={entry.id} className="row spread login-account-row">
          <button type="button" className="ov-btn ov-btn-ghost grow" onClick={() => void choose(entry)}>
            <strong>{entry.label}</strong> <span className="login-account-note">{savedAccountNote(entry)}</span>
          </button>
          <button type="button" className="ov-btn ov-btn-ghost ov-btn-sm" title="Supprimer ce compte" onClick={() => void remove(entry)}>
            ✕
          </button>
        </div>
      ))}
    </div>
  )
}

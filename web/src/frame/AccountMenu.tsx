// The sidebar's account button and the menu of saved accounts above it.
import { useEffect, useRef, useState } from 'react'
import toast from 'react-hot-toast'
import { useNavigate } from 'react-router-dom'

import { errorMessage } from '../native/errorText'
import type { SavedAccount } from '../stores/authState'
import { useAccountStore } from '../stores/accountStore'
import type { AuthState } from '../types/records'

export function accountIdentity(state: AuthState): { name: string; role: string } {
  if (state.mode === 'microsoft') return { name: state.username, role: 'Microsoft · Premium' }
  if (state.mode === 'custom') return { name: state.username, role: 'Ombrel · Membre' }
  if ((state as { mode: string }).mode === 'offline') return { name: state.offlineUsername, role: 'Mode hors ligne' }
  return { name: 'Invité', role: 'Aucun compte' }
}

export const avatarLetters = (name: string) => (name ? name.slice(0, 2).toUpperCase() : 'OV')

function isActive(entry: SavedAccount, state: AuthState): boolean {
  if (state.mode === 'microsoft') return entry.state.mode === 'microsoft' && entry.state.uuid === state.uuid
  if (state.mode === 'custom') return entry.state.mode === 'custom' && entry.state.username === state.username
  return false
}

export function accountSecondLine(entry: SavedAccount, state: AuthState): string {
  let line: string
  if (entry.requiresReauth) line = 'Microsoft · Reconnexion requise'
  else if (entry.vaultLocked) line = 'Coffre indisponible · Réessayer'
  else line = entry.state.mode === 'microsoft' ? 'Microsoft' : 'Ombrel'
  return isActive(entry, state) ? `${line} · Actif` : line
}

export function AccountMenu() {
  const state = useAccountStore((s) => s.state)
  const accounts = useAccountStore((s) => s.accounts)
  const [open, setOpen] = useState(false)
  const box = useRef<HTMLDivElement>(null)
  const navigate = useNavigate()
  const { name, role } = accountIdentity(state)
  const listed = accounts.filter((a) => a.state.mode !== 'none')

  useEffect(() => {
    if (!open) return
    const onDown = (e: MouseEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) setOpen(false)
    }
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') setOpen(false)
    }
    document.addEventListener('mousedown', onDown)
    document.addEventListener('keydown', onKey)
    return () => {
      document.removeEventListener('mousedown', onDown)
      document.removeEventListener('keydown', onKey)
    }
  }, [open])

  const addAccount = () => {
    setOpen(false)
    navigate('/login?add=1')
  }
  const choose = async (entry: SavedAccount) => {
    if (entry.requiresReauth) return addAccount()
    try {
      await useAccountStore.getState().switchAccount(entry.id)
      setOpen(false)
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
  const signOut = async () => {
    await useAccountStore.getState().clear()
    setOpen(false)
    navigate('/login')
  }

  return (
    <div className="sidebar-footer" ref={box}>
      {open && (
        <div className="card account-menu" role="menu">
          {listed.length === 0 && state.mode === 'none' && <p className="field-label">Aucun compte enregistré.</p>}
          {listed.map((entry) => (
            <div key={entry.id} className="row spread account-row">
              <button type="button" className="ov-btn ov-btn-ghost ov-btn-sm grow" role="menuitem" onClick={() => void choose(entry)}>
                <span>{entry.label}</span>
                <small>{accountSecondLine(entry, state)}</small>
              </button>
              <button type="button" className="ov-btn ov-btn-ghost ov-btn-sm" title="Supprimer ce compte" onClick={() => void remove(entry)}>
                ✕
              </button>
            </div>
          ))}
          <button type="button" className="ov-btn ov-btn-ghost ov-btn-sm" role="menuitem" onClick={addAccount}>
            <span className="glyph-plus">＋</span> Ajouter un compte
          </button>
          {state.mode !== 'none' && (
            <button type="button" className="ov-btn ov-btn-ghost ov-btn-sm" role="menuitem" onClick={() => void signOut()}>
              Se déconnecter
            </button>
          )}
        </div>
      )}
      <button type="button" className="user-info" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        <span className="avatar">{avatarLetters(state.mode === 'none' ? '' : name)}</span>
        <span className="col grow">
          <span className="user-name">{name}</span>
          <small>{role}</small>
        </span>
        <span aria-hidden="true">{open ? '▴' : '▾'}</span>
      </button>
    </div>
  )
}

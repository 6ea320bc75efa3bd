// Whether a sanction is active on the signed-in Microsoft account, and the player's own record once asked for.
import { useEffect, useState } from 'react'
import toast from 'react-hot-toast'

import { getMySanctions, getSanctionsStatus } from '../../api/endpoints'
import type { AuthState } from '../../types/records'

export interface MySanctions {
  ban?: { active: boolean; reason?: string; expiresAt?: string }
  warnings?: number
}

export function useSanctions(account: AuthState) {
  const [sanctions, setSanctions] = useState<{ ban?: { active: boolean } } | null>(null)
  const [record, setRecord] = useState<MySanctions | null>(null)
  const [recordLoading, setRecordLoading] = useState(false)

  const username = account.mode === 'microsoft' ? account.username : ''
  useEffect(() => {
    setRecord(null)
    if (account.mode !== 'microsoft' || !username) {
      setSanctions(null)
      return
    }
    let live = true
    getSanctionsStatus(username).then(
      (s) => live && setSanctions(s),
      () => live && setSanctions(null),
    )
    return () => {
      live = false
    }
  }, [account.mode, username])

  const loadRecord = async () => {
    if (account.mode !== 'microsoft') return
    setRecordLoading(true)
    try {
      setRecord(await getMySanctions(account.uuid, account.accessToken))
    } catch {
      toast.error('Impossible de charger ton dossier. Reconnecte-toi à Microsoft puis réessaie.')
    } finally {
      setRecordLoading(false)
    }
  }

  return { sanctions, record, recordLoading, loadRecord }
}

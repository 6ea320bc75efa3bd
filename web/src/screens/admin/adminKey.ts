// The staff key: kept in the native store only encrypted by the token vault, and moved out of the web view's
// storage where older versions left it in clear.
import { hasNativeRuntime } from '../../native/bridge'
import { readStored, secureStore } from '../../native/storage'
import { decryptTokenOnce, encryptToken } from '../../native/vault'

export const ADMIN_KEY_STORE_KEY = 'ov-admin-api-key'
export const ADMIN_KEY_VAULT_FAILED =
  'Stockage sécurisé indisponible : la clé admin n’a pas été enregistrée.'

export interface AdminKeyRecord {
  value: string
  encrypted: true
}

// Outside the shell the storage itself refuses, so the key is never written in clear.
export async function saveAdminKey(key: string): Promise<void> {
  const store = await secureStore()
  let value: string
  try {
    value = await encryptToken(key)
  } catch {
    throw new Error(ADMIN_KEY_VAULT_FAILED)
  }
  const record: AdminKeyRecord = { value, encrypted: true }
  await store.set(ADMIN_KEY_STORE_KEY, record)
}

export async function loadAdminKey(): Promise<string | null> {
  return (await loadAdminKeyRecord())?.key ?? null
}

// The stored key, and whether the store holds it encrypted as it is (a clear one is saved again, maybe not).
async function loadAdminKeyRecord(): Promise<{ key: string; stored: boolean } | null> {
  let stored: unknown
  try {
    stored = await readStored<unknown>(ADMIN_KEY_STORE_KEY, undefined)
  } catch {
    return null
  }
  if (typeof stored === 'string') {
    if (hasNativeRuntime()) await saveAdminKey(stored).catch(() => {})
    return { key: stored, stored: false }
  }
  const record = stored as Partial<AdminKeyRecord> | null | undefined
  if (!record || record.encrypted !== true || typeof record.value !== 'string' || !hasNativeRuntime()) return null
  try {
    return { key: await decryptTokenOnce(record.value), stored: true }
  } catch {
    return null
  }
}

function webViewKey(): string | null {
  try {
    return window.localStorage.getItem(ADMIN_KEY_STORE_KEY)
  } catch {
    return null
  }
}

// The stored key, else the clear key an older version left in the web view's storage, which leaves that storage
// only once it is saved encrypted; `stored` when the store is known to hold it encrypted.
export async function restoreAdminKey(): Promise<{ key: string; stored: boolean } | null> {
  const found = await loadAdminKeyRecord()
  if (found !== null) return found
  const legacy = webViewKey()
  if (!legacy) return null
  try {
    await saveAdminKey(legacy)
    if (hasNativeRuntime()) window.localStorage.removeItem(ADMIN_KEY_STORE_KEY)
    return { key: legacy, stored: true }
  } catch {
    // kept where it was; the next visit tries again
    return { key: legacy, stored: false }
  }
}

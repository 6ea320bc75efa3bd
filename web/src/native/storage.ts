// The page's persistent key/value storage, kept in the native local store.
import { hasNativeRuntime, invokeCommand } from './bridge'

export interface SecureStore {
  get<T>(key: string): Promise<T | undefined>
  set(key: string, value: unknown): Promise<void>
  delete(key: string): Promise<void>
  clear(): Promise<void>
}

export const STORE_OUTSIDE_SHELL_TEXT =
  'Le stockage sécurisé n’est pas disponible hors de l’application desktop (build de production).'
export const STORE_UNAVAILABLE_TEXT =
  'Le stockage sécurisé de l’application est indisponible. Redémarrez le launcher, puis contactez le support si le problème persiste.'

let created: Promise<SecureStore> | null = null

async function createStore(): Promise<SecureStore> {
  if (!hasNativeRuntime()) throw new Error(STORE_OUTSIDE_SHELL_TEXT)
  try {
    await import('./shell/core')
  } catch {
    throw new Error(STORE_UNAVAILABLE_TEXT)
  }
  return {
    async get<T>(key: string) {
      const value = await invokeCommand<T | null>('local_store_get', { key })
      return value === null ? undefined : value
    },
    async set(key, value) {
      await invokeCommand('local_store_set', { key, value })
    },
    async delete(key) {
      await invokeCommand('local_store_delete', { key })
    },
    async clear() {
      await invokeCommand('local_store_clear')
    },
  }
}

// Created once and shared; a failed creation is not kept, so a retry after a recovered shell can succeed.
export function secureStore(): Promise<SecureStore> {
  if (!created) {
    created = createStore()
    created.catch(() => {
      created = null
    })
  }
  return created
}

export async function readStored<T>(key: string, fallback: T): Promise<T> {
  const value = await (await secureStore()).get<T>(key)
  return value === undefined ? fallback : value
}

export async function writeStored(key: string, value: unknown): Promise<void> {
  await (await secureStore()).set(key, value)
}

// Runs an operation again after failures whose message reads as a passing network fault.
import { errorMessage } from '../native/errorText'

const TRANSIENT = ['network', 'fetch', 'timeout', 'econnrefused', 'econnreset', 'etimedout', '503', '502', 'abort']

export const isTransientFailure = (error: unknown) => {
  const text = errorMessage(error).toLowerCase()
  return TRANSIENT.some((p) => text.includes(p))
}

export const delay = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms))

export async function retryTransient<T>(operation: () => Promise<T>, retries = 2, baseMs = 1000): Promise<T> {
  for (let attempt = 0; ; attempt++) {
    try {
      return await operation()
    } catch (error) {
      if (attempt >= retries || !isTransientFailure(error)) throw error
      await delay(baseMs * 2 ** attempt)
    }
  }
}

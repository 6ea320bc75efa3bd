// Run before each page test file: a wait for what the page renders is bounded by its test's limit alone. Run
// after every page test: what it mounted, the toasts it raised and the fake clock it set are gone before the next
// test, and no timer of theirs outlives the file's environment.
import { cleanup, configure } from '@testing-library/react'
import toast from 'react-hot-toast'
import { afterEach, inject, vi } from 'vitest'

import { unmountLive } from './page'

declare module 'vitest' {
  export interface ProvidedContext {
    testLimitMs: number
  }
}

// A wait may take all of its test's time but the last seconds, so one that never ends says what it waited for
// rather than the test's bare timeout.
configure({ asyncUtilTimeout: inject('testLimitMs') - 10_000 })

afterEach(() => {
  cleanup()
  unmountLive()
  // The toast area is unmounted first: removing its toasts then wakes no component.
  toast.remove()
  // Last: a tree unmounted after its nodes were taken away fails (a portal's nodes live in the body itself).
  document.body.innerHTML = ''
  vi.useRealTimers()
})

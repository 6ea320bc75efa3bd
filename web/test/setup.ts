// Run after every page test: what it mounted, the toasts it raised and the fake clock it set are gone before
// the next test, and no timer of theirs outlives the file's environment.
import { cleanup } from '@testing-library/react'
import toast from 'react-hot-toast'
import { afterEach, vi } from 'vitest'

import { unmountLive } from './page'

afterEach(() => {
  cleanup()
  unmountLive()
  // The toast area is unmounted first: removing its toasts then wakes no component.
  toast.remove()
  // Last: a tree unmounted after its nodes were taken away fails (a portal's nodes live in the body itself).
  document.body.innerHTML = ''
  vi.useRealTimers()
})

// A screen's opening requests, started when the address changes to it: the previous screen stays shown until they
// have answered (at most OPENING_HOLD_MS), so the screen's first paint already holds their answers.
import { useEffect, useReducer, useRef, useState } from 'react'
import { flushSync } from 'react-dom'
import { type Location, useLocation } from 'react-router-dom'

export const OPENING_HOLD_MS = 250

export interface Opening<T> {
  readonly path: string
  // Never rejects: an opener gives its failure as part of its answer.
  readonly done: Promise<T>
  // The answer once `done` has settled.
  value: T | undefined
  settled: boolean
  // Shown before its answer: the hold ran out.
  released: boolean
}

export type Openers = Record<string, () => Promise<unknown>>

interface Begun {
  // The router's location the opening was started for (hash changes made by hand share one key, so the
  // location object itself tells the navigations apart).
  readonly location: Location
  readonly opening: Opening<unknown>
  taken: boolean
}

// Only the latest navigation's opening is kept, and a screen takes it once: a later visit, or a screen opened
// without a navigation, never takes an old one.
let current: Begun | null = null

function begin(location: Location, start: () => Promise<unknown>): Opening<unknown> {
  if (current && current.location === location) return current.opening
  const opening: Opening<unknown> = {
    path: location.pathname,
    value: undefined,
    settled: false,
    released: false,
    // Started at once, in the render that saw the new address: its first request leaves before React goes on.
    done: new Promise<unknown>((resolve) => resolve(start())).then((value) => {
      opening.value = value
      opening.settled = true
      return value
    }),
  }
  current = { location, opening, taken: false }
  return opening
}

// The opening started for this screen's visit, or none (the screen was opened without one).
export function useOpening<T>(path: string): Opening<T> | null {
  const [begun] = useState(() => (current && !current.taken && current.opening.path === path ? current : null))
  useEffect(() => {
    if (begun) begun.taken = true
  }, [begun])
  return (begun?.opening as Opening<T> | undefined) ?? null
}

// The location the routes show: a new screen with an opener shows once its opening has answered or the hold ran
// out; any other address shows at once.
export function useOpenedLocation(openers: Openers): Location {
  const location = useLocation()
  const shown = useRef(location)
  const [, showLater] = useReducer((n: number) => n + 1, 0)
  let pending: Opening<unknown> | null = null
  if (location !== shown.current) {
    // A new screen only: the same screen at a new entry keeps its state and asks nothing here.
    const start = location.pathname !== shown.current.pathname ? openers[location.pathname] : undefined
    const opening = start ? begin(location, start) : null
    if (!opening) current = null
    if (!opening || opening.settled || opening.released) shown.current = location
    else pending = opening
  }
  useEffect(() => {
    if (!pending) return
    const opening = pending
    let live = true
    const show = () => {
      if (!live) return
      opening.released = !opening.settled
      // Rendered now rather than on React's next turn: nothing else is to be drawn before it.
      flushSync(showLater)
    }
    const timer = setTimeout(show, OPENING_HOLD_MS)
    void opening.done.then(show)
    return () => {
      live = false
      clearTimeout(timer)
    }
  }, [pending])
  return shown.current
}

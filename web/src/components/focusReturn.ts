// Where the keyboard's place goes when a dialog closes: back to the element the player was on when it opened, or,
// when that element is gone or disabled, to the screen's main content, from which the next Tab goes on.
//
// The place is followed through focus events, because the element that opens a dialog is often disabled by the
// action it starts: the browser then drops its focus to the page's body before the dialog opens.

export const MAIN_CONTENT_ATTRIBUTE = 'data-main-content'

let place: HTMLElement | null = null
// Focus this module put on the main content: not a place the player chose.
let parkedOn: HTMLElement | null = null
let parking = false

function follow(): void {
  document.addEventListener('focusin', (e) => {
    // The parked focus coming back with the window is still not the player's choice.
    if (parking || e.target === parkedOn || !(e.target instanceof HTMLElement)) return
    place = e.target
    parkedOn = null
  })
}

if (typeof document !== 'undefined') follow()

// The element a dialog that opens now gives the focus back to.
export function focusOrigin(): HTMLElement | null {
  const active = document.activeElement
  if (active instanceof HTMLElement && active !== document.body && active !== parkedOn) return active
  return place
}

function mainContent(): HTMLElement | null {
  return document.querySelector<HTMLElement>(`[${MAIN_CONTENT_ATTRIBUTE}]`)
}

export function giveFocusBack(origin: HTMLElement | null): void {
  if (origin?.isConnected && !origin.matches(':disabled')) {
    origin.focus()
    if (document.activeElement === origin) return
  }
  const main = mainContent()
  if (!main) return
  parking = true
  try {
    main.focus({ preventScroll: true })
  } finally {
    parking = false
  }
  parkedOn = document.activeElement === main ? main : null
  // A control disabled for a while stays the player's place for the next dialog.
  place = origin?.isConnected ? origin : null
}

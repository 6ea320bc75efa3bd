import { fireEvent, render, screen, waitFor } from '@testing-library/react'
import { Toaster } from 'react-hot-toast'
import { MemoryRouter } from 'react-router-dom'
import { afterEach, describe, expect, test } from 'vitest'

import { freshApi } from './scriptedApi'

;(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true
// The toast area asks for the reduced-motion preference, which jsdom lacks.
window.matchMedia ??= ((query: string) =>
  ({ matches: false, media: query, addEventListener() {}, removeEventListener() {}, addListener() {}, removeListener() {} }) as unknown as MediaQueryList)

afterEach(() => {
  document.body.innerHTML = ''
})

describe('sign-in screen', () => {
  test('the "browser opened" toast goes when the sign-in is cancelled', async () => {
    const { ipc } = await freshApi()
    ipc.script('shell:open', { value: null })
    const { LoginScreen } = await import('../src/screens/login/LoginScreen')
    render(
      <MemoryRouter initialEntries={['/login']}>
        {/* Long enough that only a dismissal can take the toast away within the test. */}
        <Toaster toastOptions={{ duration: 60_000 }} />
        <LoginScreen />
      </MemoryRouter>,
    )
    fireEvent.click(screen.getByRole('button', { name: 'Se connecter avec Microsoft' }))
    const opened = 'Navigateur ouvert. Validez votre compte Microsoft puis revenez.'
    expect(await screen.findByText(opened)).toBeTruthy()
    fireEvent.click(screen.getByText('Annuler la connexion Microsoft'))
    await waitFor(() => expect(screen.queryByText(opened)).toBeNull(), { timeout: 3000 })
    expect(screen.getByRole('button', { name: 'Se connecter avec Microsoft' })).toBeTruthy()
  })
})

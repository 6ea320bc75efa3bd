import { fireEvent, render, screen, waitFor } from '@testing-library/react'
import { Toaster } from 'react-hot-toast'
import { MemoryRouter } from 'react-router-dom'
import { afterEach, describe, expect, test, vi } from 'vitest'

import { freshApi } from './scriptedApi'

;(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true
// The toast area asks for the reduced-motion preference, which jsdom lacks.
window.matchMedia ??= ((query: string) =>
  ({ matches: false, media: query, addEventListener() {}, removeEventListener() {}, addListener() {}, removeListener() {} }) as unknown as MediaQueryList)

afterEach(() => {
  vi.restoreAllMocks()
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
    await waitFor(() => expect(screen.queryByText(opened)).toBeNull())
    expect(screen.getByRole('button', { name: 'Se connecter avec Microsoft' })).toBeTruthy()
  })

  test('the "browser opened" toast goes when the sign-in succeeds', async () => {
    const { ipc, reply, accounts } = await freshApi()
    ipc.script('shell:open', { value: null })
    vi.spyOn(globalThis.crypto, 'randomUUID').mockReturnValue('0f6c1a2e-0000-4000-8000-000000000001')
    const session = { username: 'Aube', uuid: 'u-1', accessToken: 'AT', sessionToken: 'ST', expiresAt: '2099-01-01T00:00:00Z', xuid: 'x', clientId: 'c', email: '' }
    reply('/api/auth/session/0f6c1a2e-0000-4000-8000-000000000001', { body: { success: true, data: { status: 'success', session } } })
    const { LoginScreen } = await import('../src/screens/login/LoginScreen')
    render(
      <MemoryRouter initialEntries={['/login']}>
        <Toaster toastOptions={{ duration: 60_000 }} />
        <LoginScreen />
      </MemoryRouter>,
    )
    fireEvent.click(screen.getByRole('button', { name: 'Se connecter avec Microsoft' }))
    const opened = 'Navigateur ouvert. Validez votre compte Microsoft puis revenez.'
    expect(await screen.findByText(opened)).toBeTruthy()
    // The first poll leaves 2.5 s after the browser opened.
    expect(await screen.findByText('Connecté en tant que Aube.')).toBeTruthy()
    await waitFor(() => expect(screen.queryByText(opened)).toBeNull())
    expect(accounts.useAccountStore.getState().state.username).toBe('Aube')
  })
})

import { act, render } from '@testing-library/react'
import { afterEach, beforeAll, describe, expect, test } from 'vitest'

import { SyncProgress } from '../src/components/SyncProgress'
import { initTranslations } from '../src/i18n'
import { useModpackStore } from '../src/stores/modpackStore'
import type { DownloadProgress, SyncStatus } from '../src/types/records'

;(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true

beforeAll(() => initTranslations())
afterEach(() => {
  useModpackStore.setState(useModpackStore.getInitialState(), true)
})

const progress = (status: SyncStatus): DownloadProgress => ({
  currentFile: 'mods/a.jar', percentage: 40, downloaded: 0, total: 0, speed: 0, elapsed: 0, remaining: null,
  completedFiles: 0, totalFiles: 10, status,
})

describe('a progress bar moves only while work is reported', () => {
  test.each([
    ['downloading', true],
    ['verifying', true],
    ['applying', true],
    ['completed', false],
    ['failed', false],
    ['idle', false],
  ] as [SyncStatus, boolean][])('%s: moving %s', (status, moving) => {
    const { container } = render(<SyncProgress />)
    act(() => {
      useModpackStore.getState().setProgress(progress(status))
      useModpackStore.setState({ status })
    })
    expect(container.querySelector('.progress-fill')!.classList.contains('moving')).toBe(moving)
  })

  test('an idle bar shown before any progress stands still', () => {
    const { container } = render(<SyncProgress showIdle />)
    expect(container.querySelector('.progress-fill')!.classList.contains('moving')).toBe(false)
  })
})

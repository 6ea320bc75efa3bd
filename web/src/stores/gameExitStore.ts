// The last game exit the core reported ("minecraft_exited"), for the exit dialog.
import { create } from 'zustand'

export interface GameExitEvent {
  pid: number
  exitCode: number | null
  success: boolean
  durationSecs: number
  logPath: string
  crashReportPath: string | null
  logExcerpt: string | null
  hint: 'out_of_memory' | 'graphics' | null
}

export interface GameExitState {
  lastExit: GameExitEvent | null
  recordExit(event: GameExitEvent): void
  dismissExit(): void
}

export const useGameExitStore = create<GameExitState>()((set) => ({
  lastExit: null,
  recordExit: (lastExit) => set({ lastExit }),
  dismissExit: () => set({ lastExit: null }),
}))

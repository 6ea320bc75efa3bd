// The records the core and the page exchange: the manifest, sync progress and result, the verification report,
// the performance profile and the sign-in state.
export type SyncStatus = 'idle' | 'preparing' | 'verifying' | 'downloading' | 'applying' | 'completed' | 'failed'

export interface ManifestFile {
  path: string
  url?: string
  sha256?: string
  size?: number
  platforms?: string[] | null
  [member: string]: unknown
}

export interface ModpackManifest {
  id: string
  name: string
  version: string
  files: ManifestFile[]
  [member: string]: unknown
}

export interface DownloadProgress {
  currentFile: string
  percentage: number
  downloaded: number
  total: number
  speed: number
  elapsed: number
  remaining: number | null
  completedFiles: number
  totalFiles: number
  status: SyncStatus
}

export interface VerificationReport {
  valid: boolean
  missing: string[]
  corrupted: string[]
  stale: string[]
  checkedAt: string
}

export interface SyncResult {
  installedPath: string
  downloadedFiles: number
  skippedFiles: number
  removedFiles: number
  [member: string]: unknown
}

export type PerformanceProfile = 'standard' | 'lowEnd'

export interface MicrosoftAuthState {
  mode: 'microsoft'
  username: string
  offlineUsername: string
  uuid: string
  accessToken: string
  sessionToken?: string
  expiresAt?: string
  xuid?: string
  userType: 'msa'
  clientId?: string
  email?: string
  encrypted: boolean
}

export interface CustomAuthState {
  mode: 'custom'
  username: string
  uuid: string
  offlineUsername: string
  customToken: string
  expiresAt?: string
  email?: string
  role?: string
  encrypted: boolean
}

export interface EmptyAuthState {
  mode: 'none'
  username: string
  offlineUsername: string
  uuid: string
}

export type AuthState = MicrosoftAuthState | CustomAuthState | EmptyAuthState

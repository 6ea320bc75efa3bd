// The managed mod files of a manifest as rows of the modpack screen, each with its state in the last report.
import type { ManifestFile, PerformanceProfile, VerificationReport } from '../../types/records'

// "unknown" until a check has looked at the disk: a file never checked is not shown as present.
export type FileState = 'ok' | 'disabled' | 'missing' | 'update' | 'unknown'

export interface ModRow {
  name: string
  category: string
  version: string
  size: number
  loader: string
  state: FileState
  path: string
}

const VERSION = /-(\d+\.\d+(?:\.\d+)?(?:[-+][A-Za-z0-9.]+)?)\.(jar|zip)$/i
const VERSION_TAIL = /-(\d+\.\d+(?:\.\d+)?[A-Za-z0-9.\-+]*)\.(jar|zip)$/i

export function isDistantHorizonsJar(path: string): boolean {
  const p = path.replace(/\\/g, '/').toLowerCase()
  if (!p.startsWith('mods/') || !p.endsWith('.jar')) return false
  const name = p.slice('mods/'.length)
  if (name.includes('/')) return false
  const dashed = name.replace(/_/g, '-')
  return dashed.startsWith('distanthorizons-') || dashed.startsWith('distant-horizons-')
}

// A report's lists as sets: the rows of a pack of thousands of files look each path up once, not once per list entry.
export interface ReportIndex {
  missing: ReadonlySet<string>
  changed: ReadonlySet<string>
}

export function reportIndex(report: VerificationReport | null | undefined): ReportIndex | null {
  if (!report) return null
  return { missing: new Set(report.missing ?? []), changed: new Set([...(report.corrupted ?? []), ...(report.stale ?? [])]) }
}

function stateIn(path: string, index: ReportIndex | null, profile: PerformanceProfile): FileState {
  if (profile === 'lowEnd' && isDistantHorizonsJar(path)) return 'disabled'
  if (!index) return 'unknown'
  if (index.missing.has(path)) return 'missing'
  if (index.changed.has(path)) return 'update'
  return 'ok'
}

export function fileState(path: string, report: VerificationReport | null | undefined, profile: PerformanceProfile): FileState {
  return stateIn(path, reportIndex(report), profile)
}

function category(path: string): string {
  const p = path.toLowerCase()
  if (p.includes('mods/')) return 'Mod'
  if (p.includes('config/')) return 'Config'
  if (p.includes('resourcepacks/')) return 'Resource'
  return 'Asset'
}

// The files that are rows: the jars under mods/.
export function modFiles(files: readonly ManifestFile[]): ManifestFile[] {
  return files.filter((f) => f.path.startsWith('mods/') && f.path.endsWith('.jar'))
}

function modRow(f: ManifestFile, index: ReportIndex | null, loader: string, profile: PerformanceProfile): ModRow {
  const file = f.path.slice(f.path.lastIndexOf('/') + 1)
  // Without a version the extension still goes: "mods/jei.jar" reads "jei".
  const bare = VERSION_TAIL.test(file) ? file.replace(VERSION_TAIL, '') : file.replace(/\.(jar|zip)$/i, '')
  const name = bare.replace(/[-_]/g, ' ').trim()
  return {
    name: name || file,
    category: category(f.path),
    version: VERSION.exec(file)?.[1] ?? '—',
    size: typeof f.size === 'number' ? f.size : 0,
    loader,
    state: stateIn(f.path, index, profile),
    path: f.path,
  }
}

// The rows the screen draws, at most `limit` of the mods matching the search, and how many match in all. Without
// a search only the drawn rows are built: a pack of thousands of mods shows its first ones.
export function shownRows(
  mods: readonly ManifestFile[],
  index: ReportIndex | null,
  loader: string,
  profile: PerformanceProfile,
  needle: string,
  limit: number,
): { rows: ModRow[]; matching: number } {
  if (!needle) return { rows: mods.slice(0, limit).map((f) => modRow(f, index, loader, profile)), matching: mods.length }
  const found = mods.map((f) => modRow(f, index, loader, profile)).filter((r) => r.name.toLowerCase().includes(needle) || r.path.toLowerCase().includes(needle))
  return { rows: found.slice(0, limit), matching: found.length }
}

// The mods a check found on disk (changed ones included); none are known before a check.
export function installedCount(mods: readonly ManifestFile[], index: ReportIndex | null, profile: PerformanceProfile): number | null {
  if (!index) return null
  let count = 0
  for (const f of mods) {
    const state = stateIn(f.path, index, profile)
    if (state === 'ok' || state === 'update') count++
  }
  return count
}

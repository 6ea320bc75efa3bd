// The support report's two commands: the archive made on this machine, and its upload to the staff.
import { invokeCommand } from './bridge'

export interface SupportReportResult {
  zipPath: string
  fileCount: number
  totalSizeBytes: number
  includesLauncherLogs: boolean
  includesMinecraftLogs: boolean
  includesCrashReports: boolean
  includesSystemInfo: boolean
}

export const generateSupportReport = () => invokeCommand<SupportReportResult>('generate_support_report')

// `mcUsername` is sent only when there is one.
export function uploadSupportReport(zipPath: string, mcUsername: string | undefined) {
  const args: Record<string, unknown> = { zipPath }
  if (mcUsername !== undefined) args.mcUsername = mcUsername
  return invokeCommand<{ code: string }>('upload_support_report', args)
}

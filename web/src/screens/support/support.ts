// The support screen's rules: the connectivity checks, report sizes, the upload's user name and failure, and the FAQ.
import { apiReachable } from '../../api/client'
import { getHealth } from '../../api/endpoints'
import { SETTINGS } from '../../config'
import { errorMessage } from '../../native/errorText'
import { uploadSupportReport as uploadReport } from '../../native/supportReport'
import { UNCONFIGURED_TAG } from '../../shared/unconfiguredBuild'
import type { AuthState } from '../../types/records'

export const CONNECTIVITY_CHECKS = [
  { path: '/health', label: 'Services Ombrel' },
  { path: '/api/manifest', label: 'Manifest modpack' },
  { path: '/api/status', label: 'Statut serveur MC' },
  { path: '/api/news', label: 'Flux de news' },
] as const

export type CheckStatus = 'pending' | 'ok' | 'error'

export interface CheckResult {
  path: string
  label: string
  status: CheckStatus
  latencyMs?: number
  detail?: string
}

export const PLAIN_CHECK_TIMEOUT_MS = 10_000
export const HEALTH_PARTIAL_TEXT = 'Maintenance ou service partiel détecté.'
export const HEALTH_OK_TEXT = 'Tous les services principaux répondent.'

async function runCheck(path: string): Promise<string | undefined> {
  if (path === '/health') {
    const health = await getHealth()
    const checks = health?.checks
    const partial =
      typeof checks === 'object' && checks !== null && Object.values(checks).some((state) => state !== 'ok')
    return partial ? HEALTH_PARTIAL_TEXT : HEALTH_OK_TEXT
  }
  await apiReachable({ method: 'GET', url: path, timeout: PLAIN_CHECK_TIMEOUT_MS })
  return undefined
}

export const pendingChecks = (): CheckResult[] => CONNECTIVITY_CHECKS.map((c) => ({ ...c, status: 'pending' }))

// A build without a server asks nothing: every service is out of reach for that one reason.
export const unconfiguredChecks = (): CheckResult[] =>
  CONNECTIVITY_CHECKS.map((c) => ({ ...c, status: 'error', detail: UNCONFIGURED_TAG }))

// Runs the checks one after another; `onChange` receives a fresh list after each one. A failure never stops the next.
export async function runConnectivityChecks(
  onChange: (results: CheckResult[]) => void,
  now: () => number = () => performance.now(),
): Promise<CheckResult[]> {
  let results = pendingChecks()
  onChange(results)
  for (const [index, check] of CONNECTIVITY_CHECKS.entries()) {
    const start = now()
    let result: CheckResult
    try {
      const detail = await runCheck(check.path)
      result = { ...check, status: 'ok', latencyMs: Math.round(now() - start), detail }
    } catch (failure) {
      result = { ...check, status: 'error', latencyMs: Math.round(now() - start), detail: errorMessage(failure) || 'Erreur' }
    }
    results = results.map((r, i) => (i === index ? result : r))
    onChange(results)
  }
  return results
}

export function formatReportSize(bytes: number): string {
  if (bytes >= 1048576) return `${(bytes / 1048576).toFixed(1)} Mo`
  if (bytes >= 1024) return `${(bytes / 1024).toFixed(1)} Ko`
  return `${bytes} octets`
}

// The name the staff sees with the report: the offline name of an offline account, else the user name.
export function reportUsername(state: AuthState): string | undefined {
  if (state.mode === 'none') return undefined
  const raw = state as { mode: string; offlineUsername?: string; username?: string }
  const name = raw.mode === 'offline' ? raw.offlineUsername : raw.username
  return name ? name : undefined
}

// A failed upload: what failed, and that the archive is still here for the staff.
export function uploadFailure(failure: unknown, zipPath: string): string {
  const reason = errorMessage(failure) || "Erreur lors de l'upload du rapport"
  const sentence = /[.!?]$/.test(reason) ? reason : `${reason}.`
  return `L’envoi au support a échoué : ${sentence} L’archive reste sur cet ordinateur, à transmettre au staff : ${zipPath}`
}

export function uploadSupportReport(zipPath: string, state: AuthState) {
  return uploadReport(zipPath, reportUsername(state))
}

export interface FaqEntry {
  question: string
  answer: string
}

export const FAQ_ENTRIES: readonly FaqEntry[] = [
  {
    question: 'Le launcher ne démarre pas / crash au lancement',
    answer:
      'Vérifiez que Java 21 est installé. Allez dans Paramètres → Java et cliquez "Tester Java". Si aucun runtime n\'est détecté, installez Java 21 (Adoptium/Eclipse Temurin recommandé).',
  },
  {
    question: 'Le téléchargement du modpack est lent ou bloque',
    answer:
      'Allez dans Paramètres et réduisez les "Téléchargements parallèles" à 4. Désactivez temporairement votre VPN. Vérifiez votre connexion avec le test de connectivité ci-dessus.',
  },
  {
    question: 'Minecraft crash après le lancement',
    answer: `Générez un rapport de support ci-dessus et envoyez-le au staff sur Discord : ${SETTINGS.communityInviteUrl}. Vérifiez que vous avez alloué assez de RAM (Paramètres → RAM, minimum 4 GB recommandé). Un rapport de crash dans le dossier crash-reports/ est très utile.`,
  },
  {
    question: 'Erreur « Stockage sécurisé indisponible » / coffre local',
    // The data folder is filled in from "app_paths" when the screen shows the answer.
    answer:
      'Fermez le launcher, supprimez uniquement les fichiers .device.key et .device.key.tmp dans {appDataDir}, puis relancez-le avec votre compte habituel (pas en root). Ne touchez pas aux dossiers game ou modpacks. Générez un rapport si l’erreur revient.',
  },
  {
    question: 'Erreur "Session Minecraft refusée" / "Token Minecraft invalide"',
    answer:
      'Le launcher renouvelle d’abord lui-même la session Microsoft et réessaie. Si l’erreur reste affichée, déconnectez-vous puis reconnectez-vous via Microsoft. Un message « temporairement indisponible » ne demande aucune reconnexion : réessayez quelques instants plus tard.',
  },
  {
    question: 'Le serveur demande une mise à jour du launcher',
    answer:
      'Le serveur n’accepte que la dernière version publiée. Le launcher relit alors la mise à jour et l’installe automatiquement ; sinon, cliquez sur « Mettre à jour » dans l’accueil ou l’onglet Mises à jour. Votre compte reste connecté.',
  },
  {
    question: 'La langue de Minecraft a changé toute seule',
    answer:
      'Le launcher ne modifie jamais la langue du jeu. Paramètres → « Langue du jeu (Minecraft) » affiche celle que Minecraft a enregistrée ; changez-la directement dans Minecraft.',
  },
  {
    question: 'Le serveur est injoignable mais je suis connecté',
    answer:
      'Le serveur peut être en maintenance ou redémarrage. Vérifiez la page "Serveur" dans le launcher. Si le statut indique "en ligne" mais vous ne pouvez pas rejoindre, générez un rapport de support.',
  },
  {
    question: 'Fichiers corrompus / erreur de vérification',
    answer:
      'Allez sur la page Modpack → cliquez "Vérifier les fichiers". Si des fichiers sont corrompus, cliquez "Synchroniser" pour les re-télécharger. Si le problème persiste, désactivez les delta updates dans les Paramètres et faites une synchronisation complète.',
  },
]

export function faqAnswer(entry: FaqEntry, appDataDir: string): string {
  return entry.answer.replace('{appDataDir}', appDataDir)
}

// The launch's errors: `LauncherError`, the fixed catalogue, the pipeline's inline errors and the mapping of
// any thrown value onto them.
import { UNREACHABLE_TEXT } from '../api/client'
import { SETTINGS } from '../config'

export const LAUNCH_AUTH_CODES = {
  UPDATE_REQUIRED: 'LAUNCHER_UPDATE_REQUIRED',
  AUTH_REJECTED: 'LAUNCHER_AUTH_REJECTED',
  UNAVAILABLE: 'LAUNCHER_AUTH_UNAVAILABLE',
  RATE_LIMITED: 'LAUNCHER_AUTH_RATE_LIMITED',
} as const

export type LaunchAuthCode = (typeof LAUNCH_AUTH_CODES)[keyof typeof LAUNCH_AUTH_CODES]

export interface LauncherErrorText {
  title: string
  message: string
  action: string
  code?: LaunchAuthCode
  // false where launching again at once can only fail the same way
  retryable?: boolean
}

export class LauncherError extends Error {
  readonly title: string
  readonly action: string
  readonly code?: LaunchAuthCode
  readonly retryable: boolean

  constructor(text: LauncherErrorText) {
    super(text.message)
    this.name = 'LauncherError'
    this.title = text.title
    this.action = text.action
    if (text.code) this.code = text.code
    this.retryable = text.retryable !== false
  }
}

const make = (title: string, message: string, action: string, code?: LaunchAuthCode) => () =>
  new LauncherError({ title, message, action, code })

// The core's refusals of the install folder itself (read-only, access denied, disk full): each text already
// names the folder and says what to do.
const FOLDER_REFUSALS = [
  /^Le dossier « .* » est en lecture seule/,
  /^Accès refusé au dossier « /,
  /^Le disque du dossier « .* » est plein/,
  /^Espace disque insuffisant : /,
]

export function isFolderRefusal(text: string): boolean {
  return FOLDER_REFUSALS.some((pattern) => pattern.test(text))
}

// The engine's texts for a file it gave up on during the download: the network after its attempts, or a full
// disk. Neither says what to do; the page adds the advice of its kind.
const NETWORK_FAILURE = /failed after \d+ retries: .*\b(error sending request to|error reading response body from) /
const DISK_FULL_DURING_DOWNLOAD = /^Espace disque insuffisant : impossible d'écrire /
// A system text alone for a full disk or quota, where no French text of the core names the folder.
const RAW_DISK_FULL = /: (No space left on device \(os error 28\)|Disk quota exceeded \(os error 122\))/
const DISK_ADVICE = "Libérez de l'espace sur votre disque ou changez le dossier d'installation dans Paramètres."
const CHECK_CONNECTION = 'Vérifiez votre connexion. Réessayez depuis l’onglet Modpack.'
const diskFullText = (path: string) => `Le disque contenant ${path} est plein.`

export interface SyncFailureAdvice {
  message: string
  action: string
  retryable: boolean
}

export function syncFailureAdvice(text: string, installPath: string | null): SyncFailureAdvice | null {
  if (DISK_FULL_DURING_DOWNLOAD.test(text) || (!isFolderRefusal(text) && RAW_DISK_FULL.test(text))) {
    const message = installPath ? diskFullText(installPath) : 'Le disque d’installation est plein.'
    return { message, action: DISK_ADVICE, retryable: false }
  }
  if (NETWORK_FAILURE.test(text)) return { message: UNREACHABLE_TEXT, action: '', retryable: true }
  return null
}

const SYNC_AGAIN = 'Synchronisez le modpack depuis l’onglet Modpack.'

export function installIncompleteParts(missing: number, corrupted: number): string {
  const parts: string[] = []
  if (missing > 0) parts.push(`${missing} fichier(s) manquant(s)`)
  if (corrupted > 0) parts.push(`${corrupted} corrompu(s)`)
  return parts.join(' et ')
}

export const LAUNCH_ERRORS = {
  NOT_LOGGED_IN: make(
    'Aucun compte connecté',
    'Vous devez être connecté pour lancer le jeu.',
    'Rendez-vous dans l’onglet Connexion pour vous identifier avec Microsoft.',
  ),
  SESSION_EXPIRED: make(
    'Session Microsoft expirée',
    'Votre connexion Microsoft a expiré.',
    'Reconnectez-vous depuis l’écran de connexion.',
  ),
  LAUNCHER_UPDATE_REQUIRED: make(
    'Mise à jour du launcher requise',
    'Le serveur Ombrel Vale n’accepte que la dernière version du launcher.',
    'Installez la mise à jour proposée par le launcher, puis relancez le jeu. Votre compte reste connecté.',
    LAUNCH_AUTH_CODES.UPDATE_REQUIRED,
  ),
  LAUNCHER_AUTH_UNAVAILABLE: make(
    'Autorisation temporairement indisponible',
    'Le serveur d’autorisation Ombrel Vale ou les services Minecraft ne répondent pas pour le moment.',
    'Réessayez dans quelques instants. Votre compte reste connecté : aucune reconnexion n’est nécessaire.',
    LAUNCH_AUTH_CODES.UNAVAILABLE,
  ),
  LAUNCHER_AUTH_RATE_LIMITED: make(
    'Trop de tentatives',
    'Le serveur d’autorisation limite temporairement les demandes depuis votre connexion.',
    'Patientez une minute puis relancez le jeu. Votre compte reste connecté.',
    LAUNCH_AUTH_CODES.RATE_LIMITED,
  ),
  LAUNCHER_AUTH_REJECTED: make(
    'Session Minecraft refusée',
    'Le serveur a refusé le jeton Minecraft, même après renouvellement de la session Microsoft.',
    'Reconnectez-vous avec Microsoft depuis l’écran de connexion.',
    LAUNCH_AUTH_CODES.AUTH_REJECTED,
  ),
  OAUTH_NOT_CONFIGURED: make(
    'Connexion Microsoft indisponible',
    'Le serveur Ombrel Vale n’a pas encore configuré l’authentification Microsoft.',
    'Le mode hors-ligne est désactivé sur Ombrel Vale. Réessayez plus tard ou contactez le staff.',
  ),
  OAUTH_TIMEOUT: make(
    'Connexion Microsoft trop longue',
    'Le navigateur n’a pas répondu dans les 5 minutes.',
    'Vérifiez que le navigateur s’est bien ouvert. Réessayez.',
  ),
  JAVA_NOT_FOUND: () =>
    new LauncherError({
      title: 'Java introuvable',
      message: 'Aucun runtime Java 21 compatible NeoForge n’a été détecté sur votre machine.',
      action: `Installez Java 21 (recommandé) depuis ${SETTINGS.adoptiumSite} ou via votre gestionnaire de paquets. Puis indiquez le chemin dans Paramètres → Java.`,
    }),
  JAVA_PATH_INVALID: (path: string) =>
    new LauncherError({
      title: 'Java introuvable à cet emplacement',
      message: `Le chemin configuré ne contient pas d’exécutable Java valide : ${path}`,
      action: 'Vérifiez le chemin dans Paramètres → Java, ou utilisez la détection automatique.',
    }),
  MANIFEST_NOT_LOADED: make(
    'Manifest du modpack non chargé',
    'Le launcher n’a pas pu récupérer la liste des fichiers du modpack.',
    'Vérifiez votre connexion internet. Si le problème persiste, le serveur de fichiers est peut-être en maintenance.',
  ),
  // Not retried: the advice is not to play.
  MANIFEST_INVALID: () =>
    new LauncherError({
      title: 'Manifest du modpack corrompu',
      message: 'La signature du modpack est invalide. Les fichiers ont peut-être été altérés.',
      action: 'Contactez le staff Ombrel Vale. Ne lancez pas le jeu.',
      retryable: false,
    }),
  INSTALL_DIR_NOT_FOUND: (path: string) =>
    new LauncherError({
      title: 'Dossier d’installation introuvable',
      message: `Le dossier du modpack n’existe pas : ${path}`,
      action: 'Cliquez sur Synchroniser dans l’onglet Modpack pour télécharger les fichiers.',
    }),
  INSTALL_INCOMPLETE: (missing: number, corrupted: number) =>
    new LauncherError({
      title: 'Modpack incomplet',
      message: `L’installation n’est pas prête : ${installIncompleteParts(missing, corrupted)}.`,
      action: 'Cliquez sur Réparer dans l’onglet Modpack pour re-télécharger les fichiers endommagés ou manquants.',
    }),
  VERSION_JSON_NOT_FOUND: (id: string) =>
    new LauncherError({
      title: 'Version Minecraft non installée',
      message: `Le fichier de version ${id}.json est introuvable.`,
      action: 'Synchronisez le modpack depuis l’onglet Modpack. Le launcher téléchargera Forge et Minecraft automatiquement.',
    }),
  ASSETS_NOT_FOUND: make(
    'Assets Minecraft manquants',
    'Les ressources du jeu (sons, textures) ne sont pas installées.',
    SYNC_AGAIN,
  ),
  LIBRARIES_MISSING: (count: number, list: string) =>
    new LauncherError({
      title: 'Bibliothèques manquantes',
      message: `${count} bibliothèque(s) Minecraft/Forge sont absentes, dont : ${list}`,
      action: SYNC_AGAIN,
    }),
  VERSION_JAR_NOT_FOUND: (id: string) =>
    new LauncherError({
      title: 'Fichier JAR Minecraft introuvable',
      message: `${id}.jar est absent. Forge ou Minecraft n’est pas installé complètement.`,
      action: SYNC_AGAIN,
    }),
  NATIVES_NOT_EXTRACTED: (dir: string) =>
    new LauncherError({
      title: 'Natives non extraites',
      message: `Les bibliothèques natives ne sont pas présentes dans ${dir}.`,
      action: SYNC_AGAIN,
    }),
  MAIN_CLASS_MISSING: make(
    'Classe principale introuvable',
    'Le manifest ou le fichier de version ne spécifie pas la classe Java à lancer.',
    'Contactez le staff Ombrel Vale. Le modpack est peut-être mal configuré.',
  ),
  MINECRAFT_ALREADY_RUNNING: make(
    'Minecraft est déjà lancé',
    'Une instance de Minecraft semble déjà en cours d’exécution.',
    'Fermez Minecraft avant d’en lancer une nouvelle. Si le problème persiste, redémarrez votre ordinateur.',
  ),
  MODPACK_SYNC_IN_PROGRESS: make(
    'Synchronisation du modpack en cours',
    'Minecraft attend la fin de la synchronisation déjà engagée. Ce n’est pas une panne Java.',
    'Laissez la finalisation se terminer. Vos réglages, packs de ressources et shaders personnels sont préservés.',
  ),
  LAUNCH_FAILED: (detail: string) =>
    new LauncherError({
      title: 'Lancement de Minecraft échoué',
      message: `Java n’a pas pu démarrer : ${detail}`,
      action: 'Vérifiez votre installation Java dans Paramètres. Essayez de réparer le modpack.',
    }),
  UNSUPPORTED_PLATFORM: (platform: string) =>
    new LauncherError({
      title: 'Plateforme non supportée',
      message: `Le launcher Ombrel Vale n’est pas disponible pour ${platform}.`,
      action: `Utilisez un PC Windows 64-bit, un Mac (Intel ou Apple Silicon) ou un Linux 64-bit (x64). Pour toute question : ${SETTINGS.privacyContact}.`,
    }),
  NO_PROFILE: make(
    'Aucun profil de lancement',
    'Aucun profil n’est configuré pour cette instance.',
    'Créez un profil dans l’onglet Instances.',
  ),
  SERVER_UNREACHABLE: (target: string) =>
    new LauncherError({
      title: 'Serveur injoignable',
      message: `Impossible de contacter ${target}.`,
      action: 'Vérifiez votre connexion internet. Le serveur Ombrel Vale est peut-être en maintenance.',
    }),
  NETWORK_ERROR: make(
    'Erreur réseau',
    'Le launcher n’a pas pu communiquer avec le serveur.',
    'Vérifiez votre connexion internet et réessayez.',
  ),
  // A download given up on: the advice of its kind first, the engine's text after it. A refused folder: its own
  // advice alone. Neither a full disk nor a refused folder is retried until the player changes something.
  SYNC_FAILED: (message: string, installPath: string | null = null) => {
    const title = 'Synchronisation échouée'
    const advice = syncFailureAdvice(message, installPath)
    if (advice) {
      return new LauncherError({
        title,
        message: `${advice.message} (${message})`,
        action: advice.action || CHECK_CONNECTION,
        retryable: advice.retryable,
      })
    }
    if (isFolderRefusal(message)) return new LauncherError({ title, message, action: '', retryable: false })
    return new LauncherError({ title, message, action: CHECK_CONNECTION })
  },
  DISK_FULL: (path: string) =>
    new LauncherError({
      title: 'Espace disque insuffisant',
      message: diskFullText(path),
      action: 'Libérez de l’espace disque puis réessayez.',
    }),
}

const MIB = 1_048_576
const wholeMb = (bytes: number) => String(Math.round(bytes / MIB))

// Errors built where the pipeline raises them; none carries a code.
export const INLINE_ERRORS = {
  loginRequired: make(
    'Connexion requise',
    'Le serveur Ombrel Vale nécessite une connexion Microsoft ou un compte Ombrel.',
    'Connectez-vous avec Microsoft ou votre compte Ombrel puis relancez le jeu.',
  ),
  renewalUnavailable: (message: string) =>
    new LauncherError({
      title: 'Renouvellement Microsoft indisponible',
      message: message || 'La session Microsoft n’a pas pu être renouvelée.',
      action: 'Vérifiez votre connexion puis relancez. Votre compte reste enregistré.',
    }),
  customSessionExpired: make(
    'Session Ombrel expirée',
    'Votre session de connexion Ombrel a expiré.',
    'Reconnectez-vous avec votre compte Ombrel.',
  ),
  javaInstallFailed: (message: string) =>
    new LauncherError({
      title: 'Installation de Java impossible',
      message: `Le téléchargement automatique de Java a échoué : ${message}`,
      action: `Vérifiez votre connexion internet et réessayez. Si le problème persiste, installez Java 21 manuellement depuis ${SETTINGS.adoptiumSite} puis indiquez le chemin dans Paramètres → Java.`,
    }),
  modpackUnavailable: make(
    'Modpack non disponible',
    "Le modpack Ombrel Vale n'a pas encore été publié. Les fichiers de jeu (Forge, mods, configs) sont en cours de préparation.",
    'Revenez plus tard. Le staff finalise le modpack pour la sortie officielle.',
  ),
  // `neededBytes` is what the sync will ask the disk for.
  diskSpace: (neededBytes: number, freeBytes: number) =>
    new LauncherError({
      title: 'Espace disque insuffisant',
      message: `Le modpack nécessite ~${wholeMb(neededBytes)} Mo mais seul ${wholeMb(freeBytes)} Mo sont disponibles.`,
      action: DISK_ADVICE,
      retryable: false,
    }),
  authorisationRefused: make(
    'Autorisation launcher refusée',
    'Impossible d’obtenir l’autorisation temporaire pour rejoindre le serveur. Vérifiez votre connexion puis réessayez.',
    'Reconnectez-vous avec Microsoft si besoin. Si le problème persiste, envoyez un rapport de diagnostic au staff Ombrel.',
  ),
}

// The text a code or a phrase is looked for in.
export function errorTextOf(value: unknown): string {
  let text: string
  if (typeof value === 'string') text = value
  else if (value instanceof Error) text = value.message
  else if (value !== null && typeof value === 'object') {
    const record = value as { message?: unknown; error?: unknown }
    text = record.message !== undefined ? String(record.message) : record.error !== undefined ? String(record.error) : String(value)
  } else text = String(value)
  return text === '' ? '(erreur vide)' : text
}

export function extractLauncherCode(text: string): string | null {
  const match = /\[(LAUNCHER_[A-Z_]+)\]/.exec(text)
  return match ? match[1] : null
}

// The launch gate's refusal: a pending critical update or a launcher below the signed minimum.
export const GATE_REFUSAL_CODE = 'LAUNCHER_GATE_UPDATE_REQUIRED'

// The core's refusals of a manifest whose signature is absent, malformed or wrong.
const SIGNATURE_REFUSALS = [
  /signature du manifest invalide/i,
  /manifest non sign/i,
  /signature ed25519 mal form/i,
  /signature base64 invalide/i,
  /^signature invalide/i,
  /d[ée]codage base64 [ée]chou/i,
]

export function isSignatureRefusal(text: string): boolean {
  return SIGNATURE_REFUSALS.some((pattern) => pattern.test(text))
}

// The gate's own text as the message of the update entry, its code taken off.
function gateRefusal(text: string): LauncherError {
  const entry = LAUNCH_ERRORS.LAUNCHER_UPDATE_REQUIRED()
  const message = text.replace(`[${GATE_REFUSAL_CODE}]`, '').trim() || entry.message
  return new LauncherError({ title: entry.title, message, action: entry.action, code: entry.code })
}

// No manifest from the server or the cache: the failure's own text, under the catalogue's title and advice.
export function manifestLoadFailure(error: unknown): LauncherError {
  if (error instanceof LauncherError) return error
  const text = errorTextOf(error)
  if (isSignatureRefusal(text)) return LAUNCH_ERRORS.MANIFEST_INVALID()
  const entry = LAUNCH_ERRORS.MANIFEST_NOT_LOADED()
  return new LauncherError({ title: entry.title, message: text, action: entry.action })
}

export function toLauncherError(value: unknown): LauncherError {
  if (value instanceof LauncherError) return value
  if (typeof value === 'string' && value !== '') return LAUNCH_ERRORS.LAUNCH_FAILED(value)
  if (value instanceof Error) return LAUNCH_ERRORS.LAUNCH_FAILED(value.message)
  try {
    const json = JSON.stringify(value)
    if (json === undefined) throw new Error('no JSON form')
    return LAUNCH_ERRORS.LAUNCH_FAILED(json)
  } catch {
    return LAUNCH_ERRORS.LAUNCH_FAILED('Erreur interne du launcher.')
  }
}

// A failure of the launch command, in the order its texts are looked at.
export function mapLaunchFailure(error: unknown): LauncherError {
  if (error instanceof LauncherError) return error
  const text = errorTextOf(error)
  if (text.toLowerCase().includes('synchronisation du modpack')) return LAUNCH_ERRORS.MODPACK_SYNC_IN_PROGRESS()
  if (isSignatureRefusal(text)) return LAUNCH_ERRORS.MANIFEST_INVALID()
  const code = extractLauncherCode(text)
  if (code === GATE_REFUSAL_CODE) return gateRefusal(text)
  if (code === LAUNCH_AUTH_CODES.UPDATE_REQUIRED) return LAUNCH_ERRORS.LAUNCHER_UPDATE_REQUIRED()
  if (code === LAUNCH_AUTH_CODES.UNAVAILABLE) return LAUNCH_ERRORS.LAUNCHER_AUTH_UNAVAILABLE()
  if (code === LAUNCH_AUTH_CODES.RATE_LIMITED) return LAUNCH_ERRORS.LAUNCHER_AUTH_RATE_LIMITED()
  if (text.includes('Autorisation launcher')) return INLINE_ERRORS.authorisationRefused()
  return LAUNCH_ERRORS.LAUNCH_FAILED(text)
}

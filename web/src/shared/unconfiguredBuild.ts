// What the sign-in and support screens say when the build's settings still hold placeholders.
import type { UnconfiguredBuild } from '../config'

export const UNCONFIGURED_TAG = 'Build non configuré'

function placeholderLabel(setting: string, value: string): string {
  switch (setting) {
    case 'network.launcher_api_base':
      return `l’adresse de l’API du launcher (${value})`
    case 'keys.manifest_public_key_hex':
      return 'la clé publique des manifests'
    case 'keys.update_public_key_hex':
      return 'la clé publique des mises à jour'
    default:
      return setting
  }
}

function joinFrench(items: string[]): string {
  if (items.length <= 1) return items.join('')
  return `${items.slice(0, -1).join(', ')} et ${items[items.length - 1]}`
}

export function unconfiguredNotice(build: UnconfiguredBuild): string {
  const items = build.placeholders.map((p) => placeholderLabel(p.setting, p.value))
  const verb = items.length > 1 ? 'sont des valeurs d’exemple' : 'est une valeur d’exemple'
  return (
    `Ce build n’est pas configuré pour un serveur : ${joinFrench(items)} ${verb}. ` +
    `Renseignez les hôtes et les clés de l’éditeur dans ${build.settingsFile}, puis recompilez le launcher.`
  )
}

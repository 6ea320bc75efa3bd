import { describe, expect, test } from 'vitest'

import { unconfiguredNotice } from '../src/shared/unconfiguredBuild'

const file = 'app_config/settings.production.json'
const api = { setting: 'network.launcher_api_base', value: 'https://api.ombrel-vale.invalid' }
const manifestKey = { setting: 'keys.manifest_public_key_hex', value: '0'.repeat(64) }
const updateKey = { setting: 'keys.update_public_key_hex', value: '0'.repeat(64) }

describe('the notice of a build without a server', () => {
  test.each([
    [[updateKey], 'la clé publique des mises à jour est une valeur d’exemple'],
    [[api, manifestKey], 'l’adresse de l’API du launcher (https://api.ombrel-vale.invalid) et la clé publique des manifests sont des valeurs d’exemple'],
  ])('names what is missing and the file to fill in', (placeholders, middle) => {
    expect(unconfiguredNotice({ settingsFile: file, placeholders })).toBe(
      `Ce build n’est pas configuré pour un serveur : ${middle}. ` +
        `Renseignez les hôtes et les clés de l’éditeur dans ${file}, puis recompilez le launcher.`,
    )
  })
})

// The legal pages, opened on the product's web site.
import { SETTINGS } from '../config'
import { openExternalUrl } from '../native/bridge'

export const LEGAL_LINKS = [
  { key: 'cgu', label: "Conditions d'utilisation", path: '/cgu' },
  { key: 'confidentialite', label: 'Politique de confidentialité', path: '/politique-de-confidentialite' },
  { key: 'mentionsLegales', label: 'Mentions légales', path: '/mentions-legales' },
] as const

export const openLegalLink = (path: string) => openExternalUrl(SETTINGS.productSiteUrl + path)

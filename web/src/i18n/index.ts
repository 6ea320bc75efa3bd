// The translation instance: French unless the web view's storage holds exactly "en".
import i18next from 'i18next'
import { initReactI18next } from 'react-i18next'

import { en, fr } from './resources'

export const LANGUAGE_STORAGE_KEY = 'i18nextLng'

export const i18n = i18next.createInstance()
let started = false

function storedLanguage(): 'fr' | 'en' {
  try {
    return window.localStorage.getItem(LANGUAGE_STORAGE_KEY) === 'en' ? 'en' : 'fr'
  } catch {
    return 'fr'
  }
}

export function initTranslations(): void {
  if (started) return
  started = true
  void i18n.use(initReactI18next).init({
    lng: storedLanguage(),
    fallbackLng: 'fr',
    resources: { fr: { translation: fr }, en: { translation: en } },
    keySeparator: false,
    nsSeparator: false,
    interpolation: { escapeValue: false },
    initAsync: false,
    returnNull: false,
  })
}

export function setUiLanguage(language: string): void {
  const chosen = language === 'en' ? 'en' : 'fr'
  void i18n.changeLanguage(chosen)
  try {
    window.localStorage.setItem(LANGUAGE_STORAGE_KEY, chosen)
  } catch {
    // A web view without storage keeps the language for this page load only.
  }
}

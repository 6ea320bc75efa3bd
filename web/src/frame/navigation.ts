// The sidebar's entries and the title bar's page titles.
export type NavIcon = 'home' | 'modpack' | 'server' | 'news' | 'instances' | 'updates' | 'settings' | 'shield'

export interface NavItem {
  route: string
  label: string
  icon: NavIcon
  section: 'Royaume' | 'Java' | 'Staff'
}

export const NAV_ITEMS: readonly NavItem[] = [
  { route: '/home', label: 'Accueil', icon: 'home', section: 'Royaume' },
  { route: '/modpack', label: 'Modpack', icon: 'modpack', section: 'Royaume' },
  { route: '/server', label: 'Serveur', icon: 'server', section: 'Royaume' },
  { route: '/news', label: 'Patch Notes', icon: 'news', section: 'Royaume' },
  { route: '/profiles', label: 'Instances', icon: 'instances', section: 'Java' },
  { route: '/updates', label: 'Mises à jour', icon: 'updates', section: 'Java' },
  { route: '/settings', label: 'Paramètres', icon: 'settings', section: 'Java' },
  { route: '/admin', label: 'Admin', icon: 'shield', section: 'Staff' },
]

export const STAFF_NAV_KEY = 'ov-admin-nav'

function readStaffNav(): boolean {
  try {
    return window.localStorage.getItem(STAFF_NAV_KEY) === '1'
  } catch {
    return false
  }
}

// Read once when the page loads: a change shows only after a reload.
export const STAFF_NAV_ON = readStaffNav()

export function navSections(staff: boolean = STAFF_NAV_ON) {
  const names = staff ? (['Royaume', 'Java', 'Staff'] as const) : (['Royaume', 'Java'] as const)
  return names.map((name) => ({ name, items: NAV_ITEMS.filter((i) => i.section === name) }))
}

export const PAGE_TITLES: readonly [string, string][] = [
  ['/home', 'Accueil'],
  ['/modpack', 'Bibliothèque · Ombrel Vale Pack'],
  ['/server', 'Citadelle · Serveur'],
  ['/profiles', 'Garnison · Instances Java'],
  ['/news', 'Patch Notes'],
  ['/updates', 'Mises à jour'],
  ['/settings', 'Cabinet · Paramètres'],
  ['/admin', 'Console staff · Readiness'],
  ['/login', 'Connexion'],
  ['/support', 'Support & Diagnostic'],
]

export function pageTitle(path: string): string {
  const p = path || '/home'
  return PAGE_TITLES.find(([prefix]) => p.startsWith(prefix))?.[1] ?? 'Accueil'
}

// Version comparison and the update button's texts for each install mode.
export function isNewerVersion(a: string | null | undefined, b: string | null | undefined): boolean {
  if (!a || !b) return false
  const parts = (v: string) => v.split('+')[0].split('-')[0].split('.')
  const pa = parts(a)
  const pb = parts(b)
  const numeric = (p: string[]) => p.every((x) => /^[0-9]+$/.test(x))
  if (!numeric(pa) || !numeric(pb)) return a !== b
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const x = Number(pa[i] ?? 0)
    const y = Number(pb[i] ?? 0)
    if (x !== y) return x > y
  }
  return false
}

export type InstallMode = 'automatic' | 'package-handoff' | 'manual'

export function updateActionLabels(installMode: string, version?: string | null) {
  const suffix = version ? ` v${version}` : ''
  if (installMode === 'package-handoff') {
    return {
      label: `Télécharger${suffix} pour l'installateur système`,
      busyLabel: 'Téléchargement et vérification…',
      help: "Le paquet est vérifié (SHA-256 et signature) puis ouvert dans l'installateur de votre distribution. Relancez le launcher une fois l'installation terminée.",
    }
  }
  if (installMode === 'manual') {
    return {
      label: 'Télécharger sur le site',
      busyLabel: 'Ouverture…',
      help: "Launcher lancé depuis une AppImage extraite ou une copie portable : la mise à jour automatique est désactivée pour ne pas corrompre l'installation.",
    }
  }
  return { label: `Installer${suffix} & relancer`, busyLabel: 'Installation…', help: undefined }
}

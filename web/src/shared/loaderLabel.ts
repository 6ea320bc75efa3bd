// The display name of a manifest's mod loader type.
const LOADERS: Record<string, string> = { neoforge: 'NeoForge', forge: 'Forge', fabric: 'Fabric', quilt: 'Quilt' }

export const loaderLabel = (type: unknown) => (typeof type === 'string' && LOADERS[type]) || 'Vanilla'

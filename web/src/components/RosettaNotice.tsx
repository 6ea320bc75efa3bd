// The offer of the native Mac build, shown only when an Intel build runs under translation (never on Linux).
import { useEffect, useState } from 'react'

import { SETTINGS } from '../config'
import { openExternalUrl } from '../native/bridge'
import { detectPlatform } from '../native/commands'

export function RosettaNotice() {
  const [shown, setShown] = useState(false)
  useEffect(() => {
    let live = true
    void detectPlatform().then((p) => live && setShown(p.runningUnderRosetta === true))
    return () => {
      live = false
    }
  }, [])
  if (!shown) return null
  return (
    <div className="notice-box col" role="note">
      <strong>Une version native existe pour votre Mac</strong>
      <span className="small">
        Ce launcher Intel fonctionne avec Rosetta. La version Apple Silicon permet d’utiliser Java et les bibliothèques
        Minecraft en ARM64. Vos réglages restent conservés.
      </span>
      <button type="button" className="ov-btn ov-btn-ghost ov-btn-sm" onClick={() => openExternalUrl(SETTINGS.productSiteUrl)}>
        Ouvrir les téléchargements
      </button>
    </div>
  )
}

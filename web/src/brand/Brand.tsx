// The brand images: the crest and the small mark, both square, not draggable, with the brand's alternative text.
import type { CSSProperties } from 'react'

export const BRAND_ALT = 'Ombrel Vale'
export const BRAND_LOGO_SRC = '/brand/ombrel-logo-transparent.png'
export const BRAND_FAVICON_SRC = '/brand/ombrel-favicon.png'
const GLOW = 'drop-shadow(0 0 12px rgba(212,160,23,0.5))'

interface ImageProps {
  size?: number
  className?: string
  style?: CSSProperties
  // "sync" paints the image in the same frame as the element, never an empty box first (the splashes).
  decoding?: 'sync' | 'async' | 'auto'
}

function BrandImage({ src, size, className, style, decoding }: ImageProps & { src: string; size: number }) {
  return (
    <img
      src={src}
      decoding={decoding}
      alt={BRAND_ALT}
      width={size}
      height={size}
      draggable={false}
      className={className}
      style={{ width: size, height: size, objectFit: 'contain', ...style }}
    />
  )
}

export function BrandLogo({ size = 60, glow = true, className, style, decoding }: ImageProps & { glow?: boolean }) {
  return (
    <BrandImage
      src={BRAND_LOGO_SRC}
      size={size}
      decoding={decoding}
      className={className}
      style={glow ? { filter: GLOW, ...style } : style}
    />
  )
}

export function BrandMark({ size = 36, className, style }: ImageProps) {
  return <BrandImage src={BRAND_LOGO_SRC} size={size} className={className} style={style} />
}

export function BrandFavicon({ size = 36, className, style }: ImageProps) {
  return <BrandImage src={BRAND_FAVICON_SRC} size={size} className={className} style={style} />
}

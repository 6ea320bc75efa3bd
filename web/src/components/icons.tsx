// The line icons: a few strokes each on a 24-unit square, in the current text colour.
import type { CSSProperties, SVGProps } from 'react'

export interface IconProps extends Omit<SVGProps<SVGSVGElement>, 'ref'> {
  size?: number
  strokeWidth?: number
}

export function IconBase({ size = 18, strokeWidth = 1.5, children, ...rest }: IconProps) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={strokeWidth}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
      {...rest}
    >
      {children}
    </svg>
  )
}

const icon = (paths: JSX.Element, defaultStroke?: number) =>
  function Icon(props: IconProps) {
    return (
      <IconBase strokeWidth={defaultStroke} {...props}>
        {paths}
      </IconBase>
    )
  }

export const IconHome = icon(
  <>
    <path d="M3 21h18M5 21V9l3-2v-3h2v2l2-1.5L14 6V4h2v3l3 2v12" />
    <path d="M10 21v-5a2 2 0 0 1 4 0v5" />
  </>,
)
export const IconModpack = icon(
  <>
    <path d="M12 3l8 4-8 4-8-4 8-4z" />
    <path d="M4 12l8 4 8-4" />
    <path d="M4 17l8 4 8-4" />
  </>,
)
export const IconServer = icon(
  <>
    <path d="M6 3v18" />
    <path d="M6 4h12l-3 4 3 4H6" />
  </>,
)
export const IconInstances = icon(
  <>
    <path d="M5 13a7 7 0 0 1 14 0v4H5v-4z" />
    <path d="M9 17v3h6v-3M12 6V3" />
  </>,
)
export const IconUpdates = icon(
  <>
    <path d="M4 9h12a4 4 0 0 1-4 4H8l-1 3h10" />
    <path d="M6 21h12M9 16v5M15 16v5" />
  </>,
)
export const IconSettings = icon(
  <>
    <circle cx="12" cy="12" r="3" />
    <path d="M12 2v3M12 19v3M4.9 4.9l2.1 2.1M17 17l2.1 2.1M2 12h3M19 12h3M4.9 19.1L7 17M17 7l2.1-2.1" />
  </>,
)
export const IconShield = icon(<path d="M12 3l8 3v6c0 5-3.5 8-8 9-4.5-1-8-4-8-9V6l8-3z" />)
export const IconPulse = icon(<path d="M3 12h4l2-6 4 12 2-6h6" />)
export const IconDownload = icon(
  <>
    <path d="M12 3v12M7 10l5 5 5-5" />
    <path d="M4 20h16" />
  </>,
)
export const IconSearch = icon(
  <>
    <circle cx="11" cy="11" r="6" />
    <path d="M20 20l-4.5-4.5" />
  </>,
)
export const IconClose = icon(<path d="M6 6l12 12M18 6L6 18" />)
export const IconCheck = icon(<path d="M5 12.5l4.5 4.5L19 7" />)
export const IconCopy = icon(
  <>
    <rect x="8" y="8" width="12" height="12" rx="1" />
    <path d="M16 8V5a1 1 0 0 0-1-1H5a1 1 0 0 0-1 1v10a1 1 0 0 0 1 1h3" />
  </>,
)
export const IconSignal = icon(<path d="M4 20v-3M9 20v-7M14 20v-11M19 20V4" />)
export function IconPlay(props: IconProps) {
  return (
    <IconBase {...props}>
      <path d="M7 4l13 8-13 8V4z" fill="currentColor" />
    </IconBase>
  )
}
export const IconRefresh = icon(
  <>
    <path d="M20 11a8 8 0 1 0-2.3 5.7" />
    <path d="M20 4v7h-7" />
  </>,
)
export const IconPlus = icon(<path d="M12 5v14M5 12h14" />)
export const IconFolder = icon(<path d="M3 6a1 1 0 0 1 1-1h5l2 2h9a1 1 0 0 1 1 1v10a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1V6z" />)
export const IconWarning = icon(
  <>
    <path d="M12 3l10 18H2L12 3z" />
    <path d="M12 10v5M12 18h.01" />
  </>,
)
export const IconMinimize = icon(<path d="M6 12h12" />, 1.2)
export const IconMaximize = icon(<rect x="6" y="6" width="12" height="12" rx="1" />, 1.2)
export const IconNews = icon(
  <>
    <path d="M4 5h13v14H6a2 2 0 0 1-2-2V5z" />
    <path d="M17 9h3v8a2 2 0 0 1-2 2M8 9h5M8 13h5M8 16h3" />
  </>,
)

// The corner ornament of cards and dialogs: three strokes of decreasing weight and opacity.
export function OrnateCorner({ className, style }: { className?: string; style?: CSSProperties }) {
  return (
    <svg width={28} height={28} viewBox="0 0 28 28" fill="none" aria-hidden="true" className={className} style={style}>
      <path d="M1 27V1h26" stroke="#d4a017" strokeWidth={1.5} strokeOpacity={0.9} />
      <path d="M5 23V5h18" stroke="#d4a017" strokeWidth={1} strokeOpacity={0.55} />
      <path d="M9 19V9h10" stroke="#d4a017" strokeWidth={0.6} strokeOpacity={0.3} />
    </svg>
  )
}

// The page header of a route whose screen is not built yet.
export function PendingScreen({ eyebrow, title }: { eyebrow: string; title: string }) {
  return (
    <div className="page-header" style={{ padding: 32 }}>
      <div className="page-eyebrow">{eyebrow}</div>
      <h1 className="page-title">{title}</h1>
    </div>
  )
}

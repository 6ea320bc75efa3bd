// News HTML made safe to insert: no script, no style, no form, and links made inert (their address kept in
// data-href for the screen's own click handling).
import DOMPurify from 'dompurify'

const purifier = DOMPurify(window)

purifier.addHook('afterSanitizeAttributes', (node) => {
  // An address the article wrote itself into data-href never counts as a link's address.
  node.removeAttribute('data-href')
  const href = node.getAttribute('href') ?? node.getAttribute('xlink:href')
  if (href !== null) node.setAttribute('data-href', href)
  if (node.getAttribute('href') !== '') node.removeAttribute('href')
  node.removeAttribute('xlink:href')
  node.removeAttribute('target')
  node.removeAttribute('rel')
})

export function sanitizeNewsHtml(html: string): string {
  return purifier.sanitize(html, { FORBID_TAGS: ['style', 'script', 'form'], FORBID_ATTR: ['style'] })
}

// The address of the link a click landed in, or null outside any link.
export function clickedLinkAddress(target: EventTarget | null): string | null {
  if (!(target instanceof Element)) return null
  const link = target.closest('a')
  return link && link.hasAttribute('data-href') ? (link.getAttribute('data-href') ?? '') : null
}

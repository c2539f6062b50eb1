// Links in notes: web and e-mail addresses only, and only when written as addresses.
const BASE = 'https://base.pavendor.invalid/';
const ALLOWED_PROTOCOLS = new Set(['http:', 'https:', 'mailto:']);
const SCHEME = /^[a-z][a-z0-9+.-]*:/i;

/**
 * True when the text may become a link. A bare host ("example.com") is refused: it reads as a
 * word as often as an address, and resolves to a relative path.
 */
export function isAllowedLink(text: string): boolean {
  let url: URL;
  try {
    url = new URL(text, BASE);
  } catch {
    return false;
  }
  if (!ALLOWED_PROTOCOLS.has(url.protocol)) return false;
  return SCHEME.test(text) || text.startsWith('//') || text.startsWith('www.');
}

/** Pages drawn beyond each visible one, in both directions. */
export const PAGE_NEIGHBOURS = 2;

/** The pages to draw: each page in view with its neighbours, within 1..pageCount. */
export function pagesToRender(visible: Iterable<number>, pageCount: number): Set<number> {
  const pages = new Set<number>();
  for (const page of visible) {
    const from = Math.max(1, page - PAGE_NEIGHBOURS);
    const to = Math.min(pageCount, page + PAGE_NEIGHBOURS);
    for (let p = from; p <= to; p++) pages.add(p);
  }
  return pages;
}

/** What the PDF view starts with, before it knows which pages are in view. */
export const initialPages = (pageCount: number): Set<number> =>
  new Set(Array.from({ length: Math.min(3, pageCount) }, (_, i) => i + 1));

export const sameSet = (a: ReadonlySet<number>, b: ReadonlySet<number>) =>
  a.size === b.size && [...a].every((x) => b.has(x));

/**
 * The height of a page's slot, so that the column keeps its length while pages come and go: the
 * page's own height once known, else the first page's, at the current scale; before either is
 * known, 40 % of the window.
 */
export function slotHeight(
  ownHeight: number | undefined,
  firstHeight: number | undefined,
  scale: number,
  windowHeight: number,
): number {
  const known = ownHeight ?? firstHeight;
  return known === undefined ? Math.round(windowHeight * 0.4) : Math.round(known * scale);
}

/**
 * Browsers leave a canvas past their size limits blank without a word (Chromium past about 268
 * million pixels or 65,535 a side, WebKit sooner), so a page is never drawn on a larger one.
 */
export const MAX_CANVAS_SIDE = 16_384;
export const MAX_CANVAS_PIXELS = 64 * 1024 * 1024;

/**
 * Canvas pixels per CSS pixel for a page shown `width` x `height` CSS pixels: the screen's own
 * ratio, lowered as far as the limits above need, so a poster-sized page is drawn blurrier
 * rather than not at all.
 */
export function canvasRatio(width: number, height: number, deviceRatio: number): number {
  const area = width * height;
  return Math.min(
    deviceRatio,
    MAX_CANVAS_SIDE / width,
    MAX_CANVAS_SIDE / height,
    area > 0 ? Math.sqrt(MAX_CANVAS_PIXELS / area) : Infinity,
  );
}

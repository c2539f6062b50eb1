import { memo, useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import type { MouseEvent as ReactMouseEvent } from 'react';
import { applyMarks, fillWithWords, rectOf, type Rect } from './marks';
import type { PdfDocument, PDFDocumentProxy, RenderTask } from './pdfDocument';
import { TextLayer } from './pdfDocument';
import { canvasRatio, initialPages, pagesToRender, sameSet, slotHeight } from './pdfPages';
import type { HighlightColor } from './readingStorage';
import { pdfTokenKey, splitReadingWords } from './readingWords';

export interface PdfViewProps {
  doc: PdfDocument;
  scale: number;
  unknown: ReadonlySet<string>;
  highlights: ReadonlyMap<string, HighlightColor>;
  onWordClick(word: string, anchor: Rect): void;
  onScroll(): void;
}

interface Marks {
  unknown: ReadonlySet<string>;
  highlights: ReadonlyMap<string, HighlightColor>;
}

interface PageSize {
  width: number;
  height: number;
}

/** Replaces the text of each text-layer item by its words, numbered through the page. */
function wordify(items: readonly HTMLElement[], page: number): void {
  let index = 0;
  for (const item of items) {
    if (!item.isConnected) continue;
    const segments = splitReadingWords(item.textContent ?? '');
    if (!segments.some((s) => s.word)) continue;
    fillWithWords(item, segments, () => pdfTokenKey(page, index++));
  }
}

interface PageProps {
  proxy: PDFDocumentProxy;
  number: number;
  scale: number;
  drawn: boolean;
  width: number | undefined;
  height: number;
  marks: { readonly current: Marks };
  onSize(page: number, size: PageSize): void;
}

const PdfPage = memo(function PdfPage({
  proxy,
  number,
  scale,
  drawn,
  width,
  height,
  marks,
  onSize,
}: PageProps) {
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const layerRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const canvas = canvasRef.current;
    const layer = layerRef.current;
    if (!drawn || !canvas || !layer) return;
    let dropped = false;
    let drawing: RenderTask | null = null;
    let text: TextLayer | null = null;
    void (async () => {
      let page;
      try {
        page = await proxy.getPage(number);
      } catch {
        return;
      }
      if (dropped) return;
      const viewport = page.getViewport({ scale });
      const base = page.getViewport({ scale: 1 });
      onSize(number, { width: base.width, height: base.height });
      const ratio = canvasRatio(viewport.width, viewport.height, window.devicePixelRatio || 1);
      canvas.width = Math.floor(viewport.width * ratio);
      canvas.height = Math.floor(viewport.height * ratio);
      canvas.style.width = `${Math.floor(viewport.width)}px`;
      canvas.style.height = `${Math.floor(viewport.height)}px`;
      layer.replaceChildren();
      layer.style.setProperty('--scale-factor', String(scale));
      const context = canvas.getContext('2d');
      let painted: Promise<unknown> = Promise.resolve();
      if (context) {
        drawing = page.render({
          canvasContext: context,
          viewport,
          transform: ratio === 1 ? undefined : [ratio, 0, 0, ratio, 0, 0],
        });
        painted = drawing.promise;
      }
      text = new TextLayer({
        textContentSource: page.streamTextContent(),
        container: layer,
        viewport,
      });
      const [, laidOut] = await Promise.allSettled([painted, text.render()]);
      if (dropped || laidOut.status !== 'fulfilled') return;
      wordify(text.textDivs, number);
      applyMarks(layer, marks.current.unknown, marks.current.highlights);
      layer.dataset.ready = 'true';
    })();
    return () => {
      dropped = true;
      drawing?.cancel();
      text?.cancel();
      canvas.width = 0;
      canvas.height = 0;
      layer.replaceChildren();
      delete layer.dataset.ready;
    };
  }, [proxy, number, scale, drawn, marks, onSize]);

  return (
    <div
      className="reading-pdf__page"
      data-page={number}
      data-drawn={drawn ? 'true' : 'false'}
      style={{ height, width }}
    >
      {drawn && (
        <>
          <canvas ref={canvasRef} className="reading-pdf__canvas" />
          <div ref={layerRef} className="textLayer" />
        </>
      )}
    </div>
  );
});

/** The pages of a PDF in a scrolling column; only the pages near the viewport are drawn. */
export default function PdfView({
  doc,
  scale,
  unknown,
  highlights,
  onWordClick,
  onScroll,
}: PdfViewProps) {
  const { proxy } = doc;
  const pageCount = proxy.numPages;
  const columnRef = useRef<HTMLDivElement>(null);
  const [drawn, setDrawn] = useState(() => initialPages(pageCount));
  const [sizes, setSizes] = useState<ReadonlyMap<number, PageSize>>(() => new Map());
  const marks = useRef<Marks>({ unknown, highlights });

  useLayoutEffect(() => {
    marks.current = { unknown, highlights };
    if (columnRef.current) applyMarks(columnRef.current, unknown, highlights);
  }, [unknown, highlights]);

  useEffect(() => {
    const column = columnRef.current;
    if (!column) return;
    const visible = new Set<number>();
    const observer = new IntersectionObserver(
      (entries) => {
        for (const entry of entries) {
          const page = Number((entry.target as HTMLElement).dataset.page);
          if (entry.isIntersecting) visible.add(page);
          else visible.delete(page);
        }
        if (visible.size === 0) return;
        const next = pagesToRender(visible, pageCount);
        setDrawn((held) => (sameSet(held, next) ? held : next));
      },
      { root: column, rootMargin: '300px 0px' },
    );
    for (const slot of column.querySelectorAll('.reading-pdf__page')) observer.observe(slot);
    return () => observer.disconnect();
  }, [pageCount]);

  const onSize = useCallback((page: number, size: PageSize) => {
    setSizes((held) => {
      const known = held.get(page);
      if (known && known.width === size.width && known.height === size.height) return held;
      return new Map(held).set(page, size);
    });
  }, []);

  const onClick = (e: ReactMouseEvent<HTMLDivElement>) => {
    const word = (e.target as Element).closest<HTMLElement>('.rw');
    if (!word?.dataset.w) return;
    const selection = window.getSelection();
    if (selection && !selection.isCollapsed) return;
    onWordClick(word.dataset.w, rectOf(word.getBoundingClientRect()));
  };

  const first = sizes.get(1);
  const windowHeight = typeof window === 'undefined' ? 800 : window.innerHeight;
  const slots = [];
  for (let number = 1; number <= pageCount; number++) {
    const own = sizes.get(number);
    const known = own ?? first;
    slots.push(
      <PdfPage
        key={number}
        proxy={proxy}
        number={number}
        scale={scale}
        drawn={drawn.has(number)}
        width={known ? Math.round(known.width * scale) : undefined}
        height={slotHeight(own?.height, first?.height, scale, windowHeight)}
        marks={marks}
        onSize={onSize}
      />,
    );
  }

  return (
    <div
      ref={columnRef}
      className="reading-pdf"
      data-pages={pageCount}
      onScroll={onScroll}
      onClick={onClick}
    >
      {slots}
    </div>
  );
}

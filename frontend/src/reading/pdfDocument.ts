import { PDFWorker, TextLayer, getDocument, type PDFDocumentProxy } from 'pdfjs-dist';
import workerUrl from 'pdfjs-dist/build/pdf.worker.min.mjs?url';

export { TextLayer };
export type { PDFDocumentProxy, PDFPageProxy, PageViewport, RenderTask } from 'pdfjs-dist';

/** A loaded PDF; `release` frees it in the parser as well. */
export interface PdfDocument {
  proxy: PDFDocumentProxy;
  release(): void;
}

let parser: PDFWorker | null = null;

/**
 * The one module worker that parses every document, started on first use from the worker file
 * that the build ships beside the page: pdf.js would otherwise wrap a worker from an origin it
 * cannot compare (the desktop window's scheme) in a blob, or fall back to parsing on the page's
 * own thread. It stays for the page's life, so a second document does not pay its start-up again.
 */
function pdfWorker(): PDFWorker {
  if (parser === null || parser.destroyed) {
    const port = new Worker(workerUrl, { type: 'module', name: 'pdf' });
    const started: PDFWorker = PDFWorker.fromPort({ port });
    parser = started;
    return started;
  }
  return parser;
}

/** Loads a PDF from a URL. */
export async function openPdf(url: string): Promise<PdfDocument> {
  const task = getDocument({ url, worker: pdfWorker(), isEvalSupported: false });
  let proxy: PDFDocumentProxy;
  try {
    proxy = await task.promise;
  } catch (error) {
    void task.destroy();
    throw error;
  }
  let released = false;
  return {
    proxy,
    release() {
      if (released) return;
      released = true;
      void proxy.destroy();
    },
  };
}

import { Extension } from '@tiptap/core';
import { Plugin, PluginKey } from '@tiptap/pm/state';

const CELL_SEPARATOR = ' \u2014 ';
const NEEDS_WORK = /<(?:table|tr|td|th|summary|style|script|template)\b/i;

const cellText = (cell: Element) => (cell.textContent ?? '').replace(/\s+/g, ' ').trim();

/** Pasted HTML with each table row as a paragraph (cells joined by a dash) and each summary as
 * a paragraph of its own. The document has no tables: left to the parser, a table's cells ran
 * together into one word ("appleolma") and a summary ran into the text after it.
 * Style sheets, scripts, templates and comments are dropped first: the editor's clipboard
 * reader copies every rule of a pasted style sheet onto each element it matches, which froze
 * the page for minutes on a long web page with a style element per paragraph. */
export function flattenPastedTables(html: string): string {
  if (!NEEDS_WORK.test(html)) return html;
  const doc = new DOMParser().parseFromString(html, 'text/html');
  for (const inert of Array.from(doc.querySelectorAll('style, script, template'))) inert.remove();
  const comments = doc.createTreeWalker(doc, NodeFilter.SHOW_COMMENT);
  const dropped: Node[] = [];
  while (comments.nextNode()) dropped.push(comments.currentNode);
  for (const comment of dropped) comment.parentNode?.removeChild(comment);
  const paragraph = (text: string) => {
    const p = doc.createElement('p');
    p.textContent = text;
    return p;
  };
  for (const table of Array.from(doc.querySelectorAll('table')).reverse()) {
    const lines: HTMLParagraphElement[] = [];
    const caption = table.querySelector(':scope > caption');
    if (caption && cellText(caption) !== '') lines.push(paragraph(cellText(caption)));
    for (const row of Array.from(table.rows)) {
      const cells = Array.from(row.cells)
        .map(cellText)
        .filter((t) => t !== '');
      if (cells.length > 0) lines.push(paragraph(cells.join(CELL_SEPARATOR)));
    }
    table.replaceWith(...lines);
  }
  for (const summary of Array.from(doc.querySelectorAll('summary'))) {
    const p = doc.createElement('p');
    p.append(...Array.from(summary.childNodes));
    summary.replaceWith(p);
  }
  return doc.body.innerHTML;
}

export const PastedTables = Extension.create({
  name: 'pavendorPastedTables',
  addProseMirrorPlugins() {
    return [
      new Plugin({
        key: new PluginKey('pavendorPastedTables'),
        props: { transformPastedHTML: flattenPastedTables },
      }),
    ];
  },
});

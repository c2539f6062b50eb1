import Highlight from '@tiptap/extension-highlight';

export const HIGHLIGHT_COLORS = ['yellow', 'green', 'blue', 'pink', 'purple'] as const;
export type HighlightColor = (typeof HIGHLIGHT_COLORS)[number];

/** A palette colour; anything else (missing, unknown, CSS) reads as yellow. */
export function highlightColor(value: unknown): HighlightColor {
  return HIGHLIGHT_COLORS.find((c) => c === value) ?? 'yellow';
}

/**
 * The coloured highlight: `<mark class="hl" data-color>`, the colour always one of the palette
 * and never written as an inline style.
 */
export const NoteHighlight = Highlight.extend({
  addOptions() {
    return { ...this.parent!(), multicolor: true, HTMLAttributes: { class: 'hl' } };
  },

  addAttributes() {
    return {
      color: {
        default: 'yellow',
        parseHTML: (element: HTMLElement) => highlightColor(element.getAttribute('data-color')),
        renderHTML: (attributes: { color?: unknown }) => ({
          'data-color': highlightColor(attributes.color),
        }),
      },
    };
  },
});

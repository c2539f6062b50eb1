import { Extension } from '@tiptap/core';
import { Plugin, PluginKey } from '@tiptap/pm/state';
import { Decoration, DecorationSet } from '@tiptap/pm/view';

/**
 * Marks the top-level blocks the selection starts and ends in, which are then always laid out
 * (see editor.css): WebKit puts a caret set into a block it has not laid out at the block's
 * start.
 */
export const SelectionBlocks = Extension.create({
  name: 'pavendorSelectionBlocks',
  addProseMirrorPlugins() {
    return [
      new Plugin({
        key: new PluginKey('pavendorSelectionBlocks'),
        props: {
          decorations: (state) => {
            const { $from, $to } = state.selection;
            const marks: Decoration[] = [];
            for (const $pos of [$from, $to]) {
              if ($pos.depth === 0) continue;
              const start = $pos.before(1);
              if (marks.some((d) => d.from === start)) continue;
              marks.push(
                Decoration.node(start, start + $pos.node(1).nodeSize, {
                  class: 'editor__selection-block',
                }),
              );
            }
            return DecorationSet.create(state.doc, marks);
          },
        },
      }),
    ];
  },
});

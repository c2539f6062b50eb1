import { Extension } from '@tiptap/core';
import {
  Plugin,
  PluginKey,
  TextSelection,
  type EditorState,
  type Transaction,
} from '@tiptap/pm/state';
import { dropPoint } from '@tiptap/pm/transform';
import type { Node as PmNode } from '@tiptap/pm/model';
import type { EditorView } from '@tiptap/pm/view';

export const dragMoveKey = new PluginKey('pavendor-drag-move');

export interface MoveRange {
  from: number;
  to: number;
}

interface DragSource extends MoveRange {
  view: EditorView;
  doc: PmNode;
}

// One drag at a time on the page, so a drop can tell whether it came from this view.
let source: DragSource | null = null;
let drags = 0;

/**
 * Moves `range` to `target`: the moved content ends up selected and the transaction is marked
 * as a drop. Null when the move is impossible or changes nothing.
 */
export function buildMoveTransaction(
  state: EditorState,
  range: MoveRange,
  target: number,
): Transaction | null {
  const { from, to } = range;
  const size = state.doc.content.size;
  if (!(from < to) || from < 0 || to > size || target > size || target < 0) return null;
  if (target >= from && target <= to) return null;
  const slice = state.doc.slice(from, to);
  if (slice.size === 0) return null;
  const tr = state.tr.delete(from, to);
  const mapped = tr.mapping.map(target);
  const at = dropPoint(tr.doc, mapped, slice) ?? mapped;
  const steps = tr.steps.length;
  const before = tr.doc.content.size;
  tr.replace(at, at, slice);
  if (tr.steps.length === steps) return null;
  const end = Math.min(at + tr.doc.content.size - before, tr.doc.content.size);
  tr.setSelection(TextSelection.between(tr.doc.resolve(at), tr.doc.resolve(end)));
  tr.setMeta('uiEvent', 'drop');
  return tr;
}

/** Forgets the remembered drag (tests). */
export function resetDragForTests(): void {
  source = null;
  drags = 0;
}

/** Within the editor a dragged selection is always moved, never copied. */
export const DragMove = Extension.create({
  name: 'pavendorDragMove',

  addProseMirrorPlugins() {
    return [
      new Plugin({
        key: dragMoveKey,
        props: {
          handleDOMEvents: {
            dragstart(view) {
              drags++;
              const { from, to, empty } = view.state.selection;
              source = empty ? null : { view, doc: view.state.doc, from, to };
              return false;
            },
            dragend() {
              const seen = drags;
              setTimeout(() => {
                if (drags === seen) source = null;
              }, 50);
              return false;
            },
          },
          handleDrop(view, event) {
            const from = source;
            source = null;
            if (
              !from ||
              from.view !== view ||
              event.ctrlKey ||
              event.altKey ||
              event.metaKey ||
              from.doc !== view.state.doc
            ) {
              return false;
            }
            const place = view.posAtCoords({ left: event.clientX, top: event.clientY });
            if (!place) return false;
            const tr = buildMoveTransaction(view.state, from, place.pos);
            event.preventDefault();
            if (!tr) return true;
            view.dispatch(tr);
            view.focus();
            return true;
          },
        },
      }),
    ];
  },
});

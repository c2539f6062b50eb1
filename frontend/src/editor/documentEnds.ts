import { Extension } from '@tiptap/core';
import { Selection, TextSelection } from '@tiptap/pm/state';

/**
 * Ctrl+Home and Ctrl+End (with Shift, selecting) go to the document's start and end through the
 * editor rather than the browser: a paragraph out of view is not laid out (see editor.css), and
 * the browser put the caret at the start of such a last paragraph instead of its end.
 */
export const DocumentEnds = Extension.create({
  name: 'pavendorDocumentEnds',
  addKeyboardShortcuts() {
    const go = (toEnd: boolean, extend: boolean) => () => {
      const { state, view } = this.editor;
      const end = toEnd ? Selection.atEnd(state.doc) : Selection.atStart(state.doc);
      const selection = extend ? TextSelection.between(state.selection.$anchor, end.$head) : end;
      view.dispatch(state.tr.setSelection(selection).scrollIntoView());
      return true;
    };
    return {
      'Mod-Home': go(false, false),
      'Mod-End': go(true, false),
      'Shift-Mod-Home': go(false, true),
      'Shift-Mod-End': go(true, true),
    };
  },
});

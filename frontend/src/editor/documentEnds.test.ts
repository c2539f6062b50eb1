import { afterEach, expect, it } from 'vitest';
import type { Editor } from '@tiptap/core';
import { makeEditor, select } from '../test/editorFixture';

let editor: Editor | null = null;
afterEach(() => {
  editor?.destroy();
  editor = null;
});

// From "middle" selected: what is selected after the key, and the text before and after that.
it.each([
  ['End', false, '', 'First line.The middle part.Last words.', ''],
  ['Home', false, '', '', 'First line.The middle part.Last words.'],
  ['End', true, 'middle part.Last words.', 'First line.The ', ''],
  ['Home', true, 'First line.The ', '', 'middle part.Last words.'],
])('Ctrl+%s (with Shift: %s) goes to the end of the document itself', (key, shift, ...expected) => {
  editor = makeEditor(
    '<h2>First line.</h2><p>The middle part.</p><ul><li><p>Last words.</p></li></ul>',
  );
  select(editor, 'middle');
  const event = new KeyboardEvent('keydown', {
    key,
    ctrlKey: true,
    shiftKey: shift,
    cancelable: true,
  });
  editor.view.dom.dispatchEvent(event);
  expect(event.defaultPrevented).toBe(true);
  const { doc, selection } = editor.state;
  expect([
    doc.textBetween(selection.from, selection.to),
    doc.textBetween(0, selection.from),
    doc.textBetween(selection.to, doc.content.size),
  ]).toEqual(expected);
});

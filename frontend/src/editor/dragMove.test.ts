import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Editor } from '@tiptap/core';
import { Slice } from '@tiptap/pm/model';
import type { EditorView } from '@tiptap/pm/view';
import { makeEditor, positionOf, select } from '../test/editorFixture';
import { buildMoveTransaction, dragMoveKey, resetDragForTests } from './dragMove';

const editors: Editor[] = [];
const open = (html: string) => {
  const e = makeEditor(html);
  editors.push(e);
  return e;
};
afterEach(() => {
  editors.splice(0).forEach((e) => e.destroy());
  resetDragForTests();
});

describe('buildMoveTransaction', () => {
  it.each([
    ['into itself', 'two ', (e: Editor) => positionOf(e, 'two') + 1, null],
    ['onto its start', 'two ', (e: Editor) => positionOf(e, 'two'), null],
    ['onto its end', 'two ', (e: Editor) => positionOf(e, 'three'), null],
    ['past the end', 'two ', (e: Editor) => e.state.doc.content.size + 1, null],
    ['below zero', 'two ', () => -1, null],
    ['to the start', 'two ', (e: Editor) => positionOf(e, 'one'), '<p>two one three</p>'],
    ['to the end', 'one ', (e: Editor) => positionOf(e, 'three') + 5, '<p>two threeone </p>'],
  ])('moving %s', (_, text, target, html) => {
    const e = open('<p>one two three</p>');
    select(e, text);
    const { from, to } = e.state.selection;
    const tr = buildMoveTransaction(e.state, { from, to }, target(e));
    if (html === null) {
      expect(tr).toBeNull();
      return;
    }
    expect(tr).not.toBeNull();
    e.view.dispatch(tr!);
    expect(e.getHTML()).toBe(html);
    const selection = e.state.selection;
    expect(e.state.doc.textBetween(selection.from, selection.to)).toBe(text);
    expect(tr!.getMeta('uiEvent')).toBe('drop');
  });

  it('refuses an empty or reversed range', () => {
    const e = open('<p>one two</p>');
    expect(buildMoveTransaction(e.state, { from: 3, to: 3 }, 1)).toBeNull();
    expect(buildMoveTransaction(e.state, { from: 5, to: 3 }, 1)).toBeNull();
  });

  it('moves whole paragraphs as blocks', () => {
    const e = open('<p>alpha</p><p>beta</p><p>gamma</p>');
    const from = positionOf(e, 'alpha') - 1;
    const to = positionOf(e, 'beta') - 1;
    const tr = buildMoveTransaction(e.state, { from, to }, e.state.doc.content.size);
    e.view.dispatch(tr!);
    expect(e.getHTML()).toBe('<p>beta</p><p>gamma</p><p>alpha</p>');
  });
});

describe('drop handling', () => {
  const drop = (view: EditorView, target: number, keys: Partial<DragEvent> = {}) => {
    vi.spyOn(view, 'posAtCoords').mockReturnValue({ pos: target, inside: -1, affinity: 0 });
    const event = {
      clientX: 1,
      clientY: 1,
      preventDefault: vi.fn(),
      ...keys,
    } as unknown as DragEvent;
    const plugin = dragMoveKey.get(view.state)!;
    const handled = plugin.props.handleDrop!.call(plugin, view, event, Slice.empty, false);
    return {
      handled,
      prevented: (event.preventDefault as ReturnType<typeof vi.fn>).mock.calls.length > 0,
    };
  };
  const dragStart = (view: EditorView) => {
    const plugin = dragMoveKey.get(view.state)!;
    plugin.props.handleDOMEvents!.dragstart!.call(
      plugin,
      view,
      new Event('dragstart') as DragEvent,
    );
  };

  it('moves the dragged selection within the editor', () => {
    const e = open('<p>one two three</p>');
    select(e, 'two ');
    dragStart(e.view);
    expect(drop(e.view, positionOf(e, 'one'))).toEqual({ handled: true, prevented: true });
    expect(e.getHTML()).toBe('<p>two one three</p>');
  });

  it.each([
    ['with Ctrl held', { ctrlKey: true }],
    ['with Alt held', { altKey: true }],
    ['with Meta held', { metaKey: true }],
  ])('leaves the drop to the framework %s', (_, keys) => {
    const e = open('<p>one two three</p>');
    select(e, 'two ');
    dragStart(e.view);
    expect(drop(e.view, 1, keys).handled).toBe(false);
    expect(e.getHTML()).toBe('<p>one two three</p>');
  });

  it('leaves drops from another view, after a change, or without a drag to the framework', () => {
    const a = open('<p>one two</p>');
    const b = open('<p>three four</p>');
    select(a, 'two');
    dragStart(a.view);
    expect(drop(b.view, 1).handled).toBe(false);

    select(a, 'two');
    dragStart(a.view);
    a.commands.insertContentAt(1, 'x');
    expect(drop(a.view, 1).handled).toBe(false);

    expect(drop(a.view, 1).handled).toBe(false);
  });

  it('swallows a drop onto the dragged text itself', () => {
    const e = open('<p>one two three</p>');
    select(e, 'two');
    dragStart(e.view);
    expect(drop(e.view, positionOf(e, 'two') + 1)).toEqual({ handled: true, prevented: true });
    expect(e.getHTML()).toBe('<p>one two three</p>');
  });

  it('forgets the drag 50 ms after it ends unless another started', () => {
    vi.useFakeTimers();
    try {
      const e = open('<p>one two three</p>');
      const plugin = dragMoveKey.get(e.view.state)!;
      select(e, 'two ');
      dragStart(e.view);
      plugin.props.handleDOMEvents!.dragend!.call(
        plugin,
        e.view,
        new Event('dragend') as DragEvent,
      );
      dragStart(e.view);
      vi.advanceTimersByTime(60);
      expect(drop(e.view, positionOf(e, 'one')).handled).toBe(true);
      dragStart(e.view);
      plugin.props.handleDOMEvents!.dragend!.call(
        plugin,
        e.view,
        new Event('dragend') as DragEvent,
      );
      vi.advanceTimersByTime(60);
      expect(drop(e.view, 1).handled).toBe(false);
    } finally {
      vi.useRealTimers();
    }
  });
});

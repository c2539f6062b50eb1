import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import type { Editor } from '@tiptap/core';
import { BookOpen } from 'lucide-react';
import { useT } from '../i18n';
import { shortcutLabel } from '../shortcuts';
import { uiStore } from '../stores/uiStore';
import { termForLookup, type LookupTerm } from './terms';
import { useEditorSnapshot } from './useEditorSnapshot';

const EDGE = 8;
const GAP = 10;

interface Place {
  left: number;
  top: number;
  below: boolean;
}

interface Rect {
  left: number;
  right: number;
  top: number;
  bottom: number;
}

interface Ends {
  start: Rect;
  end: Rect;
}

/** Where the pill goes for a selection, or null when its start is outside the area. */
export function placePill(
  { start, end }: Ends,
  area: Rect,
  pill: { width: number; height: number },
): Place | null {
  if (start.top < area.top || start.bottom > area.bottom) return null;
  const sameLine = Math.abs(start.top - end.top) < 2;
  const centre = sameLine ? (start.left + end.left) / 2 : start.left;
  const half = pill.width / 2;
  const min = area.left + EDGE + half;
  const max = area.right - EDGE - half;
  const x = Math.min(Math.max(centre, min), Math.max(min, max));
  const above = start.top - GAP - pill.height;
  if (above >= area.top + EDGE) return { left: x - half, top: above, below: false };
  return { left: x - half, top: end.bottom + GAP, below: true };
}

function readTerm(editor: Editor): LookupTerm | null {
  if (editor.state.selection.empty || !editor.isFocused) return null;
  return termForLookup(editor.state);
}

/** The "Define" pill over a selected term. */
export function SelectionBubble({ editor }: { editor: Editor }) {
  const t = useT();
  const found = useEditorSnapshot(editor, readTerm);
  const [dragging, setDragging] = useState(false);
  const [place, setPlace] = useState<Place | null>(null);
  const pill = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    const dom = editor.view.dom;
    const start = () => setDragging(true);
    const stop = () => setDragging(false);
    dom.addEventListener('mousedown', start);
    dom.addEventListener('dragstart', start);
    window.addEventListener('mouseup', stop);
    window.addEventListener('dragend', stop);
    window.addEventListener('drop', stop);
    return () => {
      dom.removeEventListener('mousedown', start);
      dom.removeEventListener('dragstart', start);
      window.removeEventListener('mouseup', stop);
      window.removeEventListener('dragend', stop);
      window.removeEventListener('drop', stop);
    };
  }, [editor]);

  const shown = found !== null && !dragging;

  useLayoutEffect(() => {
    if (!shown) return;
    let frame = 0;
    const measure = () => {
      frame = 0;
      const button = pill.current;
      if (!button || editor.isDestroyed) return;
      const { from, to } = editor.state.selection;
      const scroller = editor.view.dom.closest('.editor__scroll');
      const area: Rect = scroller
        ? scroller.getBoundingClientRect()
        : { left: 0, top: 0, right: window.innerWidth, bottom: window.innerHeight };
      try {
        const ends = { start: editor.view.coordsAtPos(from), end: editor.view.coordsAtPos(to) };
        setPlace(placePill(ends, area, { width: button.offsetWidth, height: button.offsetHeight }));
      } catch {
        setPlace(null);
      }
    };
    const schedule = () => {
      if (frame === 0) frame = requestAnimationFrame(measure);
    };
    schedule();
    editor.on('transaction', schedule);
    const resize = new ResizeObserver(schedule);
    resize.observe(editor.view.dom);
    window.addEventListener('scroll', schedule, true);
    window.addEventListener('resize', schedule);
    return () => {
      if (frame !== 0) cancelAnimationFrame(frame);
      editor.off('transaction', schedule);
      resize.disconnect();
      window.removeEventListener('scroll', schedule, true);
      window.removeEventListener('resize', schedule);
      setPlace(null);
    };
  }, [editor, shown]);

  if (!shown) return null;
  const label = t('dict.defineTerm', found.term);
  return (
    <button
      ref={pill}
      type="button"
      className="definepill"
      data-below={place?.below ? 'true' : 'false'}
      data-placed={place ? 'true' : 'false'}
      style={place ? { left: place.left, top: place.top } : undefined}
      aria-label={label}
      title={`${label}  \u00b7  ${shortcutLabel('define')}`}
      onMouseDown={(e) => e.preventDefault()}
      onClick={() => uiStore.getState().lookUp(found.term, found.context)}
    >
      <BookOpen size={13} aria-hidden="true" />
      {t('dict.define')}
    </button>
  );
}

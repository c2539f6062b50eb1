import { useRef, useState, type KeyboardEvent, type PointerEvent } from 'react';
import { clampWidth, WIDTH_DEFAULT, WIDTH_MAX, WIDTH_MIN } from './practiceState';

const KEY_STEP = 3;

/**
 * The separator between a side deck (its previous sibling) and the editor. A drag moves the deck
 * directly and stores the width once, on release.
 */
export function MediaDeckResizer({
  width,
  onChange,
  label,
}: {
  width: number;
  onChange: (width: number) => void;
  label: string;
}) {
  const [dragging, setDragging] = useState(false);
  const active = useRef(false);
  const dragged = useRef<number | null>(null);

  const onPointerDown = (e: PointerEvent<HTMLDivElement>) => {
    e.preventDefault();
    e.currentTarget.setPointerCapture?.(e.pointerId);
    active.current = true;
    dragged.current = null;
    setDragging(true);
  };

  const onPointerMove = (e: PointerEvent<HTMLDivElement>) => {
    if (!active.current) return;
    const separator = e.currentTarget;
    const workspace = separator.parentElement;
    const box = workspace?.getBoundingClientRect();
    if (!box || box.width === 0) return;
    const next = clampWidth(((e.clientX - box.left) / box.width) * 100);
    dragged.current = next;
    const deck = separator.previousElementSibling as HTMLElement | null;
    if (deck) deck.style.flexBasis = `${next}%`;
  };

  const onPointerUp = (e: PointerEvent<HTMLDivElement>) => {
    if (!active.current) return;
    active.current = false;
    e.currentTarget.releasePointerCapture?.(e.pointerId);
    setDragging(false);
    if (dragged.current === null) return;
    const rounded = Math.round(dragged.current);
    dragged.current = null;
    const deck = e.currentTarget.previousElementSibling as HTMLElement | null;
    if (deck) deck.style.flexBasis = `${rounded}%`;
    onChange(rounded);
  };

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key !== 'ArrowRight' && e.key !== 'ArrowLeft') return;
    e.preventDefault();
    onChange(clampWidth(width + (e.key === 'ArrowRight' ? KEY_STEP : -KEY_STEP)));
  };

  return (
    <div
      className="media-deck__resizer"
      role="separator"
      aria-orientation="vertical"
      aria-label={label}
      title={label}
      aria-valuemin={WIDTH_MIN}
      aria-valuemax={WIDTH_MAX}
      aria-valuenow={Math.round(width)}
      tabIndex={0}
      data-dragging={dragging ? 'true' : undefined}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
      onPointerCancel={onPointerUp}
      onKeyDown={onKeyDown}
      onDoubleClick={() => onChange(WIDTH_DEFAULT)}
    />
  );
}

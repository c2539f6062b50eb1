import { useLayoutEffect, useRef, useState, type CSSProperties } from 'react';

/** A rectangle in window coordinates, as `getBoundingClientRect` gives it. */
export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export interface FloatingOptions {
  /** The side of the anchor tried first; the other one is taken when only it has the room. */
  side: 'below' | 'above';
  /** Which of the element's edges lines up with the anchor's: left, middle or right. */
  align: 'start' | 'center' | 'end';
  /** Pixels between the anchor and the element. */
  gap: number;
  /** Pixels kept free inside the bounds on every side. */
  margin: number;
  /**
   * Set for an element that can be cut shorter (its body scrolls): where it fits on neither side
   * it is cut to the room of the side taken, though not below this height, instead of being
   * shifted over its anchor.
   */
  shortest?: number;
}

export interface FloatingPlace {
  left: number;
  top: number;
  side: 'below' | 'above';
  /** The height the element is cut to, when it is. */
  height?: number;
}

/**
 * Where an element of `size` floats beside `anchor`, wholly inside `bounds`: on the side asked for
 * when it fits there, else on the other side when it fits there, else on the side with more room
 * (cut to that room when it may be); then shifted along both axes to stay `margin` inside the
 * bounds (an element larger than the bounds keeps its top and left edges in).
 */
export function placeFloating(
  anchor: Box,
  size: { width: number; height: number },
  bounds: Box,
  { side, align, gap, margin, shortest }: FloatingOptions,
): FloatingPlace {
  const keep = (value: number, low: number, high: number) => Math.max(low, Math.min(value, high));
  const x =
    align === 'start'
      ? anchor.left
      : align === 'end'
        ? anchor.right - size.width
        : (anchor.left + anchor.right) / 2 - size.width / 2;
  const left = keep(x, bounds.left + margin, bounds.right - margin - size.width);

  const room = {
    below: bounds.bottom - margin - (anchor.bottom + gap),
    above: anchor.top - gap - (bounds.top + margin),
  };
  const other = side === 'below' ? 'above' : 'below';
  const chosen =
    room[side] >= size.height
      ? side
      : room[other] >= size.height || room[other] > room[side]
        ? other
        : side;
  const height =
    shortest !== undefined && room[chosen] < size.height
      ? Math.max(shortest, room[chosen])
      : size.height;
  const y = chosen === 'below' ? anchor.bottom + gap : anchor.top - gap - height;
  const top = keep(y, bounds.top + margin, bounds.bottom - margin - height);
  return height < size.height ? { left, top, side: chosen, height } : { left, top, side: chosen };
}

/** The window's visible area. */
export function windowBox(): Box {
  const root = document.documentElement;
  return {
    left: 0,
    top: 0,
    right: root.clientWidth || window.innerWidth,
    bottom: root.clientHeight || window.innerHeight,
  };
}

/**
 * Keeps a `position: fixed` element beside `anchor` and inside the window, placed again whenever
 * the element changes size (an answer arrives) or the window does. Until its size is known the
 * element is drawn invisible where it stands. `anchor` null leaves it unplaced.
 */
export function useFloating<T extends HTMLElement>(anchor: Box | null, options: FloatingOptions) {
  const ref = useRef<T>(null);
  const [place, setPlace] = useState<FloatingPlace | null>(null);
  const { side, align, gap, margin, shortest } = options;
  const [left, top, right, bottom] = anchor
    ? [anchor.left, anchor.top, anchor.right, anchor.bottom]
    : [];

  useLayoutEffect(() => {
    const element = ref.current;
    if (left === undefined || !element) {
      setPlace(null);
      return;
    }
    const at = { left, top: top!, right: right!, bottom: bottom! };
    const measure = () => {
      // A cut element is measured at its full height, then cut again (in one go, so that its
      // size does not change and nothing is observed).
      if (shortest !== undefined) element.style.maxHeight = '';
      const size = { width: element.offsetWidth, height: element.offsetHeight };
      const next = placeFloating(at, size, windowBox(), { side, align, gap, margin, shortest });
      if (next.height !== undefined) element.style.maxHeight = `${next.height}px`;
      setPlace((was) =>
        was &&
        was.left === next.left &&
        was.top === next.top &&
        was.side === next.side &&
        was.height === next.height
          ? was
          : next,
      );
    };
    measure();
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(measure);
    observer?.observe(element);
    window.addEventListener('resize', measure);
    return () => {
      observer?.disconnect();
      window.removeEventListener('resize', measure);
    };
  }, [left, top, right, bottom, side, align, gap, margin, shortest]);

  const style: CSSProperties = place
    ? { left: place.left, top: place.top }
    : { left: 0, top: 0, visibility: 'hidden' };
  return { ref, place, style };
}

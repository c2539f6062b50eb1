import { afterEach, describe, expect, it, vi } from 'vitest';
import { createElement } from 'react';
import { act, cleanup, render } from '@testing-library/react';
import { placeFloating, useFloating, type Box, type FloatingOptions } from './floating';

const box = (left: number, top: number, width: number, height: number): Box => ({
  left,
  top,
  right: left + width,
  bottom: top + height,
});
const window1000x800 = box(0, 0, 1000, 800);
const below: FloatingOptions = { side: 'below', align: 'start', gap: 8, margin: 8 };
const above: FloatingOptions = { side: 'above', align: 'center', gap: 10, margin: 8 };
const size = { width: 200, height: 200 };

describe('placeFloating', () => {
  it.each([
    ['below as asked', box(100, 100, 40, 20), below, { left: 100, top: 128, side: 'below' }],
    [
      'above as asked, centred',
      box(400, 300, 100, 20),
      above,
      { left: 350, top: 90, side: 'above' },
    ],
    [
      'above a word too near the bottom',
      box(300, 700, 40, 20),
      below,
      { left: 300, top: 492, side: 'above' },
    ],
    [
      'below a word too near the top',
      box(300, 120, 40, 20),
      above,
      { left: 220, top: 150, side: 'below' },
    ],
    [
      'off the right edge',
      box(950, 100, 40, 20),
      below,
      { left: 1000 - 8 - 200, top: 128, side: 'below' },
    ],
    [
      'off the left edge',
      box(2, 400, 40, 20),
      above,
      { left: 8, top: 400 - 10 - 200, side: 'above' },
    ],
    [
      'its right edge on the anchor’s',
      box(500, 100, 40, 20),
      { ...below, align: 'end' },
      { left: 340, top: 128, side: 'below' },
    ],
    [
      'on the roomier side, shifted in, where neither side has the room',
      box(300, 150, 40, 560),
      below,
      { left: 300, top: 8, side: 'above' },
    ],
    [
      'at a point off the top and left edges',
      box(2, -30, 0, 0),
      { ...below, gap: 0 },
      { left: 8, top: 8, side: 'below' },
    ],
    [
      'at a point, flipped to end on it',
      box(500, 760, 0, 0),
      { ...below, gap: 0 },
      { left: 500, top: 560, side: 'above' },
    ],
  ] as const)('%s', (_name, anchor, options, expected) => {
    expect(placeFloating(anchor, size, window1000x800, options)).toEqual(expected);
  });

  it('keeps inside bounds that are not the whole window', () => {
    const area = box(200, 100, 400, 300);
    expect(placeFloating(box(590, 390, 10, 5), { width: 80, height: 24 }, area, above)).toEqual({
      left: 512,
      top: 356,
      side: 'above',
    });
    expect(placeFloating(box(210, 105, 10, 5), { width: 80, height: 24 }, area, above)).toEqual({
      left: 208,
      top: 120,
      side: 'below',
    });
  });

  it.each([
    [
      'cut to the roomier side where neither side has the room',
      box(300, 150, 40, 20),
      window1000x800,
      { left: 300, top: 178, side: 'below', height: 614 },
    ],
    [
      'cut above a word low in the window',
      box(300, 600, 40, 20),
      window1000x800,
      { left: 300, top: 8, side: 'above', height: 584 },
    ],
    [
      'never shorter than asked, shifted in then',
      box(300, 140, 40, 20),
      box(0, 0, 1000, 300),
      { left: 300, top: 132, side: 'below', height: 160 },
    ],
  ] as const)('an element that may be cut: %s', (_name, anchor, bounds, expected) => {
    const tall = { width: 200, height: 700 };
    expect(placeFloating(anchor, tall, bounds, { ...below, shortest: 160 })).toEqual(expected);
    expect(
      placeFloating(anchor, { width: 200, height: 100 }, bounds, { ...below, shortest: 160 }),
    ).not.toHaveProperty('height');
  });

  it('keeps the top and left edges in for an element larger than the bounds', () => {
    expect(
      placeFloating(box(500, 300, 10, 10), { width: 1200, height: 900 }, window1000x800, below),
    ).toEqual({ left: 8, top: 8, side: 'below' });
  });
});

/** A 1000 x 800 window whose resize observer runs when the answered function is called. */
function observedWindow1000x800(): () => void {
  let observed = () => {};
  vi.stubGlobal(
    'ResizeObserver',
    class {
      constructor(callback: () => void) {
        observed = callback;
      }
      observe() {}
      disconnect() {}
    },
  );
  vi.stubGlobal('innerWidth', 1000);
  vi.stubGlobal('innerHeight', 800);
  return () => observed();
}

describe('useFloating', () => {
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
  });

  it('hides the element until placed, and places it again when it grows', () => {
    const grow = observedWindow1000x800();
    let height = 100;
    const anchor = box(300, 600, 40, 20);
    function Popup({ at }: { at: Box | null }) {
      const { ref, place, style } = useFloating<HTMLDivElement>(at, below);
      return createElement('div', { ref, style, 'data-side': place?.side ?? 'none' });
    }
    const { container, rerender } = render(createElement(Popup, { at: null }));
    const popup = container.firstElementChild as HTMLElement;
    Object.defineProperty(popup, 'offsetHeight', { get: () => height });
    Object.defineProperty(popup, 'offsetWidth', { get: () => 288 });
    expect(popup.style.visibility).toBe('hidden');

    rerender(createElement(Popup, { at: anchor }));
    expect([popup.style.top, popup.dataset.side, popup.style.visibility]).toEqual([
      '628px',
      'below',
      '',
    ]);
    // The answer arrives and the popup no longer fits below its word.
    height = 300;
    act(grow);
    expect([popup.style.top, popup.dataset.side]).toEqual(['292px', 'above']);
  });

  it('cuts an element that may be cut to the room beside its anchor, and lets it grow back', () => {
    const resized = observedWindow1000x800();
    let full = 700;
    function Popup({ at }: { at: Box }) {
      const { ref, place, style } = useFloating<HTMLDivElement>(at, { ...below, shortest: 160 });
      return createElement('div', { ref, style, 'data-side': place?.side ?? 'none' });
    }
    const { container, rerender } = render(createElement(Popup, { at: box(300, 380, 40, 20) }));
    const popup = container.firstElementChild as HTMLElement;
    // Drawn at its full height unless cut.
    Object.defineProperty(popup, 'offsetHeight', {
      get: () => Math.min(full, parseFloat(popup.style.maxHeight) || Infinity),
    });
    Object.defineProperty(popup, 'offsetWidth', { get: () => 288 });
    rerender(createElement(Popup, { at: box(300, 381, 40, 20) }));
    // Under the word, never over it.
    expect([popup.style.top, popup.style.maxHeight, popup.dataset.side]).toEqual([
      '409px',
      '383px',
      'below',
    ]);
    act(resized);
    expect(popup.style.maxHeight).toBe('383px');
    full = 300;
    act(resized);
    expect([popup.style.top, popup.style.maxHeight]).toEqual(['409px', '']);
  });
});

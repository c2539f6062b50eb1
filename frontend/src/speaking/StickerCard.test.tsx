import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render, screen } from '@testing-library/react';
import { StickerCard } from './StickerCard';
import { STICKERS } from './stickers';

const cool = STICKERS.find((s) => s.id === 'cool')!;
const bruh = STICKERS.find((s) => s.id === 'bruh')!;

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const card = () => screen.queryByRole('status');
const advance = (ms: number) =>
  act(() => {
    vi.advanceTimersByTime(ms);
  });

describe('StickerCard', () => {
  it('shows at once, leaves after 4500 ms and is gone 320 ms later', () => {
    const onDismiss = vi.fn();
    render(<StickerCard sticker={cool} onDismiss={onDismiss} />);
    expect(card()).toHaveProperty('ariaLabel', 'Thug Life!');
    expect(card()?.getAttribute('data-state')).toBe('shown');
    expect(card()?.querySelector('img')?.getAttribute('src')).toBe('/stickers/shades.svg');
    advance(4499);
    expect(card()?.getAttribute('data-state')).toBe('shown');
    advance(1);
    expect(card()?.getAttribute('data-state')).toBe('leaving');
    advance(319);
    expect(onDismiss).not.toHaveBeenCalled();
    advance(1);
    expect(card()).toBeNull();
    expect(onDismiss).toHaveBeenCalledTimes(1);
  });

  it('restarts for a different sticker but not for other updates', () => {
    const { rerender } = render(<StickerCard sticker={cool} onDismiss={() => {}} />);
    advance(4000);
    rerender(<StickerCard sticker={cool} onDismiss={() => {}} />);
    advance(600);
    expect(card()?.getAttribute('data-state')).toBe('leaving');
    rerender(<StickerCard sticker={bruh} onDismiss={() => {}} />);
    expect(card()).toHaveProperty('ariaLabel', 'Bruh...');
    expect(card()?.getAttribute('data-state')).toBe('shown');
    advance(4499);
    expect(card()?.getAttribute('data-state')).toBe('shown');
  });

  it('hides at once when given none', () => {
    const onDismiss = vi.fn();
    const { rerender } = render(<StickerCard sticker={cool} onDismiss={onDismiss} />);
    rerender(<StickerCard sticker={null} onDismiss={onDismiss} />);
    expect(card()).toBeNull();
    advance(10_000);
    expect(onDismiss).not.toHaveBeenCalled();
  });

  it('shows the emoji of a sticker without a picture', () => {
    render(<StickerCard sticker={{ ...bruh, imageSrc: undefined }} />);
    expect(card()?.textContent).toContain('💀');
    expect(card()?.querySelector('img')).toBeNull();
  });
});

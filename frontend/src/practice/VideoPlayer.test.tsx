import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { dispatchShortcut, resetShortcutsForTests } from '../shortcuts/shortcuts';
import { PLAYER_ORIGIN, READY_TIMEOUT_MS } from './videoController';
import { VideoPlayer } from './VideoPlayer';

// Rendering is slow on a busy machine.
vi.setConfig({ testTimeout: 20_000 });

const ID = 'abcDEF12345';

/** The player's frame as the page sees it: what was posted into it, and messages out of it. */
function mountPlayer(start = 0) {
  const onPosition = vi.fn();
  render(<VideoPlayer source={{ id: ID, start }} onPosition={onPosition} />);
  const frame = screen.getByTitle('YouTube video') as HTMLIFrameElement;
  const frameWindow = frame.contentWindow!;
  const post = vi.spyOn(frameWindow, 'postMessage').mockImplementation(() => {});
  const posted = () =>
    post.mock.calls.map(([message, target]) => {
      expect(target).toBe(PLAYER_ORIGIN);
      return JSON.parse(message as string) as { event: string; func?: string; args?: unknown[] };
    });
  const commands = () =>
    posted()
      .filter((m) => m.event === 'command')
      .map((m) => [m.func, ...(m.args ?? [])]);
  const send = (data: unknown, from: { origin?: string; source?: Window } = {}) =>
    act(() => {
      window.dispatchEvent(
        new MessageEvent('message', {
          data,
          origin: from.origin ?? PLAYER_ORIGIN,
          source: from.source ?? frameWindow,
        }),
      );
    });
  const deliver = (info: Record<string, unknown>) =>
    send(JSON.stringify({ event: 'infoDelivery', info }));
  const ready = () => send(JSON.stringify({ event: 'onReady', id: 'pavendor-player' }));
  return { frame, post, posted, commands, send, deliver, ready, onPosition };
}

const button = (name: string | RegExp) => screen.getByRole('button', { name });
const key = (init: KeyboardEventInit) =>
  act(() => {
    dispatchShortcut(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init }));
  });

beforeEach(() => {
  vi.useFakeTimers();
  resetShortcutsForTests();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('the embedded player', () => {
  it('loads the video at its start with the page origin, fixed at mount', () => {
    const { frame } = mountPlayer(90.7);
    const url = new URL(frame.src);
    expect(url.origin + url.pathname).toBe(`${PLAYER_ORIGIN}/embed/${ID}`);
    expect(Object.fromEntries(url.searchParams)).toEqual({
      enablejsapi: '1',
      playsinline: '1',
      start: '90',
      rel: '0',
      origin: window.location.origin,
      widget_referrer: window.location.origin,
    });
    expect(frame.getAttribute('referrerpolicy')).toBe('strict-origin-when-cross-origin');
    expect(frame.getAttribute('allow')).toBe(
      'autoplay; encrypted-media; picture-in-picture; fullscreen',
    );
  });

  it('knocks every 500 ms until the player answers from its own origin and frame', () => {
    const { posted, commands, send, ready, post } = mountPlayer();
    act(() => vi.advanceTimersByTime(1000));
    expect(posted()).toEqual([
      { event: 'listening', id: 'pavendor-player', channel: 'widget' },
      { event: 'listening', id: 'pavendor-player', channel: 'widget' },
    ]);
    expect(screen.getByText('Connecting to YouTube…')).toBeTruthy();

    const onReady = JSON.stringify({ event: 'onReady' });
    send(onReady, { origin: 'https://evil.example' });
    send(onReady, { origin: 'https://www.youtube.com.evil.example' });
    send(onReady, { source: window });
    send('{"event": "onReady"'); // not JSON
    send(42);
    expect(button('Play').hasAttribute('disabled')).toBe(true);

    ready();
    expect(screen.queryByText('Connecting to YouTube…')).toBeNull();
    expect(button('Play').hasAttribute('disabled')).toBe(false);
    expect(commands()).toEqual([
      ['addEventListener', 'onStateChange'],
      ['addEventListener', 'onError'],
    ]);
    post.mockClear();
    act(() => vi.advanceTimersByTime(2000));
    expect(posted()).toEqual([]);
  });

  it('takes object messages as they are', () => {
    const { send } = mountPlayer();
    send({ event: 'onReady' });
    expect(button('Play').hasAttribute('disabled')).toBe(false);
  });

  it('fails without an answer in 15 s or on an error event; a ready event brings it back', () => {
    const { ready, send } = mountPlayer();
    act(() => vi.advanceTimersByTime(READY_TIMEOUT_MS - 1));
    expect(screen.queryByRole('alert')).toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.getByRole('alert').textContent).toMatch(/^YouTube could not play this video/);
    expect(screen.queryByText('Connecting to YouTube…')).toBeNull();
    expect(button('+5s').hasAttribute('disabled')).toBe(true);

    ready();
    expect(screen.queryByRole('alert')).toBeNull();
    send(JSON.stringify({ event: 'onError', info: 150 }));
    expect(screen.getByRole('alert')).toBeTruthy();
    expect(button('Play').hasAttribute('disabled')).toBe(true);
  });

  it('follows the reported state, rate and rates; asks for a rate without showing it', () => {
    const { ready, deliver, send, commands } = mountPlayer();
    ready();
    deliver({ playerState: 1 });
    expect(button('Pause')).toBeTruthy();
    send(JSON.stringify({ event: 'onStateChange', info: 2 }));
    expect(button('Play')).toBeTruthy();
    fireEvent.click(button('Play'));
    expect(commands().at(-1)).toEqual(['playVideo']);
    send(JSON.stringify({ event: 'onStateChange', info: 1 }));
    fireEvent.click(button('Pause'));
    expect(commands().at(-1)).toEqual(['pauseVideo']);

    const speed = screen.getByLabelText('Speed') as HTMLSelectElement;
    expect([...speed.options].map((o) => o.text)).toEqual([
      '0.5×',
      '0.75×',
      '1×',
      '1.25×',
      '1.5×',
      '2×',
    ]);
    deliver({ availablePlaybackRates: [0.25, 1, 8, 'fast', -1], playbackRate: 0.25 });
    expect([...speed.options].map((o) => o.text)).toEqual(['0.25×', '1×']);
    expect(speed.value).toBe('0.25');
    deliver({ availablePlaybackRates: [9, 0] });
    expect([...speed.options].map((o) => o.text)).toEqual(['0.25×', '1×']);
    fireEvent.change(speed, { target: { value: '1' } });
    expect(commands().at(-1)).toEqual(['setPlaybackRate', 1]);
    expect(speed.value).toBe('0.25');
  });

  it('reports the position after every 2 s of change and at once on a seek', () => {
    const { ready, deliver, onPosition, commands } = mountPlayer(90);
    ready();
    for (const currentTime of [91, 91.99, 92, 93.5, 94.1, -3, Number.NaN]) deliver({ currentTime });
    expect(onPosition.mock.calls).toEqual([[92], [94.1]]);
    fireEvent.click(button('+5s'));
    expect(commands().at(-1)).toEqual(['seekTo', 99.1, true]);
    expect(onPosition).toHaveBeenLastCalledWith(99.1);
  });

  it('seeks 5 s with buttons and shortcuts, never below 0, only while ready', () => {
    const { ready, deliver, commands } = mountPlayer(3);
    key({ key: 'ArrowRight', altKey: true });
    expect(commands()).toEqual([]);
    ready();
    deliver({ currentTime: 3 });
    fireEvent.click(button('−5s'));
    expect(commands().at(-1)).toEqual(['seekTo', 0, true]);
    key({ key: 'ArrowRight', altKey: true });
    expect(commands().at(-1)).toEqual(['seekTo', 5, true]);
    key({ code: 'Numpad6', key: '6' });
    expect(commands().at(-1)).toEqual(['seekTo', 10, true]);
    key({ key: 'F1' });
    expect(commands().at(-1)).toEqual(['playVideo']);
  });

  it('loops from B back to A once B is set after A; a set point is a jump', () => {
    const { ready, deliver, commands } = mountPlayer();
    ready();
    deliver({ currentTime: 10 });
    fireEvent.click(button('Set A'));
    deliver({ currentTime: 20 });
    fireEvent.click(button('Set B'));
    expect(button('Loop A–B').getAttribute('aria-pressed')).toBe('true');
    expect(button('A: 0:10').title).toBe('Jump to A (0:10)');
    deliver({ currentTime: 19.9 });
    expect(commands().filter(([f]) => f === 'seekTo')).toEqual([]);
    deliver({ currentTime: 20.2 });
    expect(commands().at(-1)).toEqual(['seekTo', 10, true]);
    fireEvent.click(button('B: 0:20'));
    expect(commands().at(-1)).toEqual(['seekTo', 20, true]);
    fireEvent.click(button('Loop A–B'));
    deliver({ currentTime: 25 });
    expect(commands().at(-1)).toEqual(['seekTo', 20, true]);
    fireEvent.click(button('Clear loop'));
    expect(button('Set A')).toBeTruthy();
    expect(button('Loop A–B').hasAttribute('disabled')).toBe(true);
  });

  it('does not loop when A is set after B or B comes first', () => {
    const { ready, deliver, commands } = mountPlayer();
    ready();
    deliver({ currentTime: 20 });
    fireEvent.click(button('Set B'));
    deliver({ currentTime: 10 });
    fireEvent.click(button('Set A'));
    expect(button('Loop A–B').getAttribute('aria-pressed')).toBe('false');
    fireEvent.click(button('Clear loop'));
    deliver({ currentTime: 30 });
    fireEvent.click(button('Set A'));
    deliver({ currentTime: 25 });
    fireEvent.click(button('Set B'));
    fireEvent.click(button('Loop A–B'));
    expect(button('Loop A–B').getAttribute('aria-pressed')).toBe('true');
    deliver({ currentTime: 40 });
    expect(commands().filter(([f]) => f === 'seekTo')).toEqual([]);
  });

  it('stops listening when removed', () => {
    const { ready, post, send, onPosition } = mountPlayer();
    cleanup();
    post.mockClear();
    act(() => vi.advanceTimersByTime(READY_TIMEOUT_MS));
    expect(post).not.toHaveBeenCalled();
    ready();
    send(JSON.stringify({ event: 'infoDelivery', info: { currentTime: 50 } }));
    expect(onPosition).not.toHaveBeenCalled();
  });
});

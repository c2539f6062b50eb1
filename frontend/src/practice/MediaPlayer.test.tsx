import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { setTransport } from '../shell/bridge';
import { deferred, fakeBackend } from '../test/fakeBackend';
import { resetShortcutsForTests } from '../shortcuts/shortcuts';
import type { LocalSource } from './practiceState';
import { MediaPlayer } from './MediaPlayer';

// Rendering is slow on a busy machine.
vi.setConfig({ testTimeout: 20_000 });

const assetUrl = vi.hoisted(() => vi.fn((_path: string): string | null => null));
vi.mock('../shell/bridge', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../shell/bridge')>()),
  assetUrl,
}));

// jsdom's media elements neither load nor play: these give them a clock the test moves.
interface FakeMedia {
  time: number;
  paused: boolean;
  duration: number;
}
const media = new WeakMap<HTMLMediaElement, FakeMedia>();
const stateOf = (el: HTMLMediaElement) => {
  let s = media.get(el);
  if (!s) media.set(el, (s = { time: 0, paused: true, duration: Number.NaN }));
  return s;
};

beforeEach(() => {
  const proto = HTMLMediaElement.prototype;
  vi.spyOn(proto, 'currentTime', 'get').mockImplementation(function (this: HTMLMediaElement) {
    return stateOf(this).time;
  });
  vi.spyOn(proto, 'currentTime', 'set').mockImplementation(function (
    this: HTMLMediaElement,
    value: number,
  ) {
    stateOf(this).time = value;
  });
  vi.spyOn(proto, 'duration', 'get').mockImplementation(function (this: HTMLMediaElement) {
    return stateOf(this).duration;
  });
  vi.spyOn(proto, 'paused', 'get').mockImplementation(function (this: HTMLMediaElement) {
    return stateOf(this).paused;
  });
  vi.spyOn(proto, 'ended', 'get').mockImplementation(function (this: HTMLMediaElement) {
    const s = stateOf(this);
    return s.duration > 0 && s.time >= s.duration;
  });
  vi.spyOn(proto, 'play').mockImplementation(function (this: HTMLMediaElement) {
    stateOf(this).paused = false;
    this.dispatchEvent(new Event('play'));
    return Promise.resolve();
  });
  vi.spyOn(proto, 'pause').mockImplementation(function (this: HTMLMediaElement) {
    stateOf(this).paused = true;
    this.dispatchEvent(new Event('pause'));
  });
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  resetShortcutsForTests();
  assetUrl.mockReset().mockReturnValue(null);
});
afterEach(() => {
  cleanup();
  setTransport(null);
  vi.restoreAllMocks();
});

const URL_OF = (name: string) => `http://127.0.0.1:5000/media/token-${name}/${name}`;
const source = (fields: Partial<LocalSource> = {}): LocalSource => ({
  type: 'local',
  path: '/home/ada/talk.wav',
  name: 'talk.wav',
  mediaType: 'audio',
  start: 0,
  ...fields,
});

/** Mounts the player with its registration answered, and loads metadata of `duration` s. */
async function mountLoaded(fields: Partial<LocalSource> = {}, duration = 60) {
  const backend = fakeBackend();
  backend.answer('media_register', (args) => URL_OF(String(args.path).split('/').pop()!));
  const onPosition = vi.fn();
  const view = render(
    <MediaPlayer source={source(fields)} onPosition={onPosition} compact={false} />,
  );
  const el = document.querySelector('audio, video') as HTMLMediaElement;
  await screen.findByText('Opening the file…');
  await act(async () => {});
  stateOf(el).duration = duration;
  fireEvent.loadedMetadata(el);
  const playAt = (time: number) => {
    stateOf(el).time = time;
    fireEvent.timeUpdate(el);
  };
  return { backend, el, onPosition, playAt, view };
}

const button = (name: string) => screen.getAllByRole('button', { name })[0];

describe('the local player', () => {
  it('plays the registered loopback URL, and the path itself when registration fails', async () => {
    const { backend, el } = await mountLoaded();
    expect(backend.calls).toEqual([
      { cmd: 'media_register', args: { path: '/home/ada/talk.wav' } },
    ]);
    expect(el.getAttribute('src')).toBe(URL_OF('talk.wav'));
    expect(screen.queryByText('Opening the file…')).toBeNull();
    cleanup();

    fakeBackend().answer('media_register', () => {
      throw {
        code: 'INTERNAL',
        message: 'Something went wrong: the local media server is not available',
        transient: false,
      };
    });
    render(<MediaPlayer source={source()} onPosition={vi.fn()} compact={false} />);
    await act(async () => {});
    expect(document.querySelector('audio')!.getAttribute('src')).toBe('/home/ada/talk.wav');
    expect(console.error).toHaveBeenCalledWith(
      '[media] the streaming server refused the file',
      expect.objectContaining({ code: 'INTERNAL' }),
    );
  });

  it('drops a registration answer that comes after its file was replaced', async () => {
    const backend = fakeBackend();
    const slow = deferred<string>();
    backend.answer(
      'media_register',
      () => slow.promise,
      () => URL_OF('b.wav'),
    );
    const view = render(
      <MediaPlayer source={source({ path: '/a.wav' })} onPosition={vi.fn()} compact={false} />,
    );
    view.rerender(
      <MediaPlayer source={source({ path: '/b.wav' })} onPosition={vi.fn()} compact={false} />,
    );
    await act(async () => {});
    await act(async () => slow.resolve(URL_OF('a.wav')));
    expect(document.querySelector('audio')!.getAttribute('src')).toBe(URL_OF('b.wav'));
  });

  it.each([
    ['inside the file', 30, 60, 30],
    ['beyond its end', 90, 60, 0],
    ['with an unknown duration', 30, Number.POSITIVE_INFINITY, 0],
  ])('starts at a stored position %s', async (_name, start, duration, expected) => {
    const { el } = await mountLoaded({ start }, duration);
    expect(el.currentTime).toBe(expected);
  });

  it('reports every 5 s of play, on pause and once when removed', async () => {
    const { el, onPosition, playAt, view } = await mountLoaded({ start: 10 }, 120);
    fireEvent.click(button('Play'));
    expect(el.paused).toBe(false);
    for (const time of [11, 14.9, 15, 19, 20.5]) playAt(time);
    expect(onPosition.mock.calls).toEqual([[15], [20.5]]);
    playAt(22);
    fireEvent.click(button('Pause'));
    expect(onPosition).toHaveBeenLastCalledWith(22);
    playAt(23);
    onPosition.mockClear();
    view.unmount();
    expect(onPosition.mock.calls).toEqual([[23]]);
  });

  it('seeks 5 s within the file and reports at once', async () => {
    const { el, onPosition, playAt } = await mountLoaded({}, 60);
    playAt(3);
    fireEvent.click(button('Video: back 5 seconds'));
    expect(el.currentTime).toBe(0);
    expect(onPosition).toHaveBeenLastCalledWith(0);
    playAt(57);
    fireEvent.click(button('Video: forward 5 seconds'));
    expect(el.currentTime).toBe(60);
    fireEvent.change(screen.getByLabelText('Playback position'), { target: { value: '12.5' } });
    expect(el.currentTime).toBe(12.5);
    expect(onPosition).toHaveBeenLastCalledWith(12.5);
  });

  it('ends a play that sits at its end without an ended event, and plays again from the start', async () => {
    const { el, playAt } = await mountLoaded({}, 60);
    vi.useFakeTimers();
    try {
      fireEvent.click(button('Play'));
      // Waiting for data in the middle of the file is not the end.
      playAt(30);
      await act(async () => vi.advanceTimersByTime(5000));
      expect(el.paused).toBe(false);
      // Still moving near the end is not the end either.
      for (const time of [59.9, 59.96, 59.99]) {
        playAt(time);
        await act(async () => vi.advanceTimersByTime(300));
      }
      expect(el.paused).toBe(false);
      // The last frame shown, the position a hair short of the duration, and nothing more.
      playAt(59.999999999);
      await act(async () => vi.advanceTimersByTime(600));
      expect(el.paused).toBe(false);
      await act(async () => vi.advanceTimersByTime(1000));
      expect(el.paused).toBe(true);
      expect(screen.getAllByText('1:00').length).toBeGreaterThan(1);
      fireEvent.click(button('Play'));
      expect(el.currentTime).toBe(0);
      expect(el.paused).toBe(false);
    } finally {
      vi.useRealTimers();
    }
  });

  it('loops from B back to A; setting either point turns the loop on when A is earlier', async () => {
    const { el, playAt } = await mountLoaded({}, 60);
    const toggle = () => screen.getByRole('button', { name: /^Loop (A–B|off)$/ });
    playAt(20);
    fireEvent.click(button('Set point B to current time'));
    expect(toggle().hasAttribute('disabled')).toBe(true);
    playAt(10);
    fireEvent.click(button('Set point A to current time'));
    expect(toggle().getAttribute('aria-pressed')).toBe('true');
    expect(toggle().title).toBe('Turn off A–B loop');
    playAt(19.9);
    expect(el.currentTime).toBe(19.9);
    playAt(20);
    expect(el.currentTime).toBe(10);
    expect(screen.getByRole('button', { name: '0:10 ⇄ 0:20' })).toBeTruthy();

    // The A button always moves A: past B the loop no longer fires and cannot be turned on.
    fireEvent.change(screen.getByLabelText('Playback position'), { target: { value: '30' } });
    fireEvent.click(button('Set point A to current time'));
    playAt(35);
    expect(el.currentTime).toBe(35);
    expect(toggle().hasAttribute('disabled')).toBe(true);
    fireEvent.click(button('Clear points A and B'));
    expect(screen.getAllByText(/--:--/)).toHaveLength(2);
    expect(toggle().textContent).toBe('Loop off');
  });

  // Reaching its end, the element pauses itself, then tells of it: a time update (not always),
  // a pause and an ended event.
  it.each<[string, ('timeUpdate' | 'pause' | 'ended')[]]>([
    ['time update, pause, ended', ['timeUpdate', 'pause', 'ended']],
    ['pause and ended only', ['pause', 'ended']],
  ])('keeps looping when B is the end of the file (%s)', async (_name, events) => {
    const { el, playAt } = await mountLoaded({}, 3);
    const toggle = () => screen.getByRole('button', { name: /^Loop (A–B|off)$/ });
    playAt(3);
    fireEvent.click(button('Set point B to current time'));
    playAt(1);
    fireEvent.click(button('Set point A to current time'));
    fireEvent.click(button('Play'));
    for (let round = 0; round < 2; round++) {
      stateOf(el).time = 3;
      stateOf(el).paused = true;
      for (const event of events) fireEvent[event](el);
      expect(el.currentTime).toBe(1);
      expect(el.paused).toBe(false);
      expect(button('Pause')).toBeTruthy();
      expect(toggle().getAttribute('aria-pressed')).toBe('true');
    }

    // Paused by the learner, a seek to the end goes back to A and stays paused.
    fireEvent.click(button('Pause'));
    fireEvent.change(screen.getByLabelText('Playback position'), { target: { value: '3' } });
    fireEvent.timeUpdate(el);
    fireEvent.ended(el);
    expect(el.currentTime).toBe(1);
    expect(el.paused).toBe(true);
    // With the loop off, the end is the end.
    fireEvent.click(toggle());
    fireEvent.click(button('Play'));
    stateOf(el).time = 3;
    stateOf(el).paused = true;
    for (const event of events) fireEvent[event](el);
    expect(el.currentTime).toBe(3);
    expect(el.paused).toBe(true);
    expect(button('Play')).toBeTruthy();
  });

  it('goes back to A from an end that never comes when B is the end of the file', async () => {
    const { el, playAt } = await mountLoaded({}, 60);
    playAt(60);
    fireEvent.click(button('Set point B to current time'));
    playAt(50);
    fireEvent.click(button('Set point A to current time'));
    vi.useFakeTimers();
    try {
      fireEvent.click(button('Play'));
      playAt(59.999999999);
      await act(async () => vi.advanceTimersByTime(2000));
      expect(el.currentTime).toBe(50);
      expect(el.paused).toBe(false);
    } finally {
      vi.useRealTimers();
    }
  });

  it('falls back once to the asset protocol when the stream fails, then shows the error', async () => {
    assetUrl.mockImplementation((path) => `asset://localhost/${encodeURIComponent(path)}`);
    const { el } = await mountLoaded();
    fireEvent.error(el);
    expect(el.getAttribute('src')).toBe('asset://localhost/%2Fhome%2Fada%2Ftalk.wav');
    expect(console.warn).toHaveBeenCalledWith(
      '[media] stream failed, falling back to the asset protocol',
    );
    expect(screen.queryByRole('alert')).toBeNull();
    fireEvent.error(el);
    expect(screen.getByRole('alert').textContent).toContain(
      'Could not play this media file. Format might be unsupported or file missing.',
    );
    expect(button('Play').hasAttribute('disabled')).toBe(true);
  });

  it('keeps only the transport and the file name when compact', async () => {
    const { view } = await mountLoaded({
      mediaType: 'video',
      path: '/v/clip.mp4',
      name: 'clip.mp4',
    });
    view.rerender(
      <MediaPlayer
        source={source({ mediaType: 'video', path: '/v/clip.mp4', name: 'clip.mp4' })}
        onPosition={vi.fn()}
        compact
      />,
    );
    expect((document.querySelector('.player__card') as HTMLElement).hidden).toBe(true);
    expect(screen.getByTitle('/v/clip.mp4').textContent).toBe('clip.mp4');
    expect(document.querySelector('video')).not.toBeNull();
  });
});

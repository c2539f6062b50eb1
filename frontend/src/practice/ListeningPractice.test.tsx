import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { setTransport } from '../shell/bridge';
import { fakeBackend } from '../test/fakeBackend';
import { resetShortcutsForTests } from '../shortcuts/shortcuts';
import { ListeningPractice } from './ListeningPractice';
import {
  defaultPracticeState,
  loadPracticeState,
  PRACTICE_KEY_PREFIX,
  type PracticeState,
} from './practiceState';

// Rendering is slow on a busy machine.
vi.setConfig({ testTimeout: 20_000 });

const VIDEO = 'abcDEF12345';

let backend: ReturnType<typeof fakeBackend>;
let resize: (width: number) => void;

beforeEach(() => {
  resize = () => {};
  vi.stubGlobal(
    'ResizeObserver',
    class {
      private readonly callback: ResizeObserverCallback;
      constructor(callback: ResizeObserverCallback) {
        this.callback = callback;
      }
      observe() {
        resize = (width) =>
          act(() =>
            this.callback(
              [{ contentRect: { width } } as ResizeObserverEntry],
              this as unknown as ResizeObserver,
            ),
          );
      }
      disconnect() {}
    },
  );
  vi.spyOn(console, 'error').mockImplementation(() => {});
  resetShortcutsForTests();
  backend = fakeBackend();
  backend.answer('media_register', ...Array(10).fill(() => 'http://127.0.0.1:5000/media/t/x'));
});
afterEach(() => {
  cleanup();
  setTransport(null);
  localStorage.clear();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

function store(fields: Partial<PracticeState>) {
  localStorage.setItem(
    `${PRACTICE_KEY_PREFIX}n1`,
    JSON.stringify({ ...defaultPracticeState(), ...fields }),
  );
}
const stored = () => loadPracticeState('n1');
const localFile = (path: string, start = 0) => ({
  type: 'local' as const,
  path,
  name: path.split('/').pop()!,
  mediaType: 'audio' as const,
  start,
});

function mount(floating = false) {
  const view = render(
    <ListeningPractice noteId="n1" noteText={() => 'the cat sat'} floating={floating}>
      <div className="editor__scroll">document</div>
    </ListeningPractice>,
  );
  const rerender = (nowFloating: boolean) =>
    view.rerender(
      <ListeningPractice noteId="n1" noteText={() => 'the cat sat'} floating={nowFloating}>
        <div className="editor__scroll">document</div>
      </ListeningPractice>,
    );
  return { ...view, rerender };
}

const button = (name: string) => screen.getByRole('button', { name });
const tab = (name: string) => screen.getByRole('tab', { name });
const deck = () => document.querySelector('.media-deck') as HTMLElement | null;
const fileRow = () => document.querySelector('.media-deck__file-name')?.textContent ?? null;
const resizer = () => screen.queryByRole('separator');

describe('the media deck', () => {
  it('is shown at first only when the note has a source, and on the tab of that source', () => {
    mount();
    expect(deck()).toBeNull();
    expect(button('Media player').getAttribute('aria-pressed')).toBe('false');
    fireEvent.click(button('Media player'));
    expect(tab('YouTube').getAttribute('aria-selected')).toBe('true');
    cleanup();

    store({ source: localFile('/m/a.wav') });
    mount();
    expect(deck()!.getAttribute('aria-label')).toBe('Media player');
    expect(tab('Local file').getAttribute('aria-selected')).toBe('true');
    expect(button('Media player').getAttribute('aria-pressed')).toBe('true');
  });

  it.each([
    ['/home/ada/lesson.OPUS', 'audio'],
    ['C:\\Lessons\\talk.mkv', 'video'],
    ['/home/ada/noextension', 'video'],
  ])('stores a chosen file %s as %s and starts it at 0', async (path, mediaType) => {
    store({ source: { id: VIDEO, start: 30 } });
    mount();
    fireEvent.click(tab('Local file'));
    backend.answer('plugin:dialog|open', () => path);
    await act(async () => fireEvent.click(button('Choose audio/video')));
    const name = path.split(/[\\/]/).pop();
    expect(stored().source).toEqual({ type: 'local', path, name, mediaType, start: 0 });
    expect(fileRow()).toBe(name);
    expect(document.querySelector(mediaType === 'audio' ? 'audio' : 'video')).not.toBeNull();
  });

  it('changes nothing when the file dialog is cancelled or fails', async () => {
    store({ source: localFile('/m/a.wav', 12) });
    mount();
    backend.answer(
      'plugin:dialog|open',
      () => null,
      () => {
        throw 'the dialog could not open';
      },
    );
    await act(async () => fireEvent.click(button('Change file')));
    await act(async () => fireEvent.click(button('Change file')));
    expect(stored().source).toEqual(localFile('/m/a.wav', 12));
  });

  it('replaces a local file with a video link; a refused link keeps the source', async () => {
    store({ source: localFile('/m/a.wav', 12) });
    mount();
    expect(button('Collapse player').hasAttribute('disabled')).toBe(false);
    fireEvent.click(tab('YouTube'));
    expect(button('Collapse player').hasAttribute('disabled')).toBe(true);
    const field = screen.getByLabelText('YouTube link');
    fireEvent.change(field, { target: { value: 'https://example.com/watch?v=abcDEF12345' } });
    fireEvent.submit(field.closest('form')!);
    expect(screen.getByRole('alert').textContent).toBe('Enter a valid YouTube video link.');
    expect(stored().source).toEqual(localFile('/m/a.wav', 12));

    fireEvent.change(field, { target: { value: `https://youtu.be/${VIDEO}?t=90` } });
    expect(screen.queryByRole('alert')).toBeNull();
    fireEvent.submit(field.closest('form')!);
    expect(stored().source).toEqual({ id: VIDEO, start: 90 });
    expect((field as HTMLInputElement).value).toBe('');
    expect(
      new URL(screen.getByTitle('YouTube video').getAttribute('src')!).searchParams.get('start'),
    ).toBe('90');

    fireEvent.click(tab('Local file'));
    expect(button('Choose audio/video')).toBeTruthy();
  });

  it('never brings back a source through the last report of a removed player', async () => {
    store({ source: localFile('/m/a.wav', 12) });
    mount();
    await act(async () => {});
    fireEvent.click(button('Remove file'));
    expect(stored().source).toBeNull();

    // A file chosen afresh starts at 0, whatever its old player reported last.
    store({ source: localFile('/m/a.wav', 12) });
    cleanup();
    mount();
    await act(async () => {});
    backend.answer('plugin:dialog|open', () => '/m/a.wav');
    await act(async () => fireEvent.click(button('Change file')));
    expect(stored().source).toEqual(localFile('/m/a.wav', 0));
  });

  it('writes nothing when switching tabs or closing and reopening the deck', () => {
    store({ source: localFile('/m/a.wav', 12), layout: 'side', width: 33 });
    mount();
    const before = localStorage.getItem(`${PRACTICE_KEY_PREFIX}n1`);
    fireEvent.click(tab('YouTube'));
    fireEvent.click(tab('Local file'));
    fireEvent.click(button('Close video pane'));
    expect(deck()).toBeNull();
    fireEvent.click(button('Media player'));
    expect(fileRow()).toBe('a.wav');
    expect(localStorage.getItem(`${PRACTICE_KEY_PREFIX}n1`)).toBe(before);
  });

  it('docks beside the editor with a resizer, and stacks when the workspace is narrow', () => {
    store({ source: { id: VIDEO, start: 0 } });
    mount();
    const workspace = document.querySelector('.practice-workspace') as HTMLElement;
    expect(workspace.firstElementChild!.className).toBe('editor__scroll');
    fireEvent.click(button('Dock player beside the editor'));
    expect(stored().layout).toBe('side');
    expect(workspace.getAttribute('data-deck')).toBe('side');
    expect(workspace.firstElementChild).toBe(deck());
    expect(deck()!.style.flexBasis).toBe('40%');
    expect(resizer()!.getAttribute('aria-valuenow')).toBe('40');
    expect(screen.getByLabelText('Video width')).toBeTruthy();

    resize(600);
    expect(workspace.getAttribute('data-narrow')).toBe('true');
    expect(resizer()).toBeNull();
    expect(screen.queryByLabelText('Video width')).toBeNull();
    resize(900);
    expect(resizer()).not.toBeNull();

    fireEvent.click(button('Dock player above the editor'));
    expect(workspace.contains(deck())).toBe(false);
    expect(resizer()).toBeNull();
  });

  it('resizes by keyboard, double-click and drag, storing only on release', () => {
    store({ source: { id: VIDEO, start: 0 }, layout: 'side', width: 58 });
    mount();
    const separator = resizer()!;
    expect(separator.getAttribute('aria-label')).toBe(
      'Drag to resize the player · double-click to reset',
    );
    fireEvent.keyDown(separator, { key: 'ArrowRight' });
    expect(stored().width).toBe(60);
    fireEvent.keyDown(separator, { key: 'ArrowLeft' });
    expect(stored().width).toBe(57);
    fireEvent.doubleClick(separator);
    expect(stored().width).toBe(40);

    const workspace = separator.parentElement!;
    workspace.getBoundingClientRect = () => new DOMRect(100, 0, 1000, 500);
    fireEvent.pointerDown(separator, { pointerId: 1, clientX: 500 });
    fireEvent.pointerMove(separator, { pointerId: 1, clientX: 450 });
    expect(deck()!.style.flexBasis).toBe('35%');
    expect(stored().width).toBe(40);
    fireEvent.pointerMove(separator, { pointerId: 1, clientX: 1000 });
    expect(deck()!.style.flexBasis).toBe('60%');
    fireEvent.pointerMove(separator, { pointerId: 1, clientX: 430.4 });
    fireEvent.pointerUp(separator, { pointerId: 1 });
    expect(stored().width).toBe(33);
    expect(separator.getAttribute('aria-valuenow')).toBe('33');

    // A press without a move, and a move over a workspace of no width, store nothing.
    fireEvent.pointerDown(separator, { pointerId: 1, clientX: 500 });
    fireEvent.pointerUp(separator, { pointerId: 1 });
    workspace.getBoundingClientRect = () => new DOMRect(0, 0, 0, 0);
    fireEvent.pointerDown(separator, { pointerId: 1, clientX: 500 });
    fireEvent.pointerMove(separator, { pointerId: 1, clientX: 10 });
    fireEvent.pointerUp(separator, { pointerId: 1 });
    expect(stored().width).toBe(33);
  });

  it('keeps a layout change on screen and says so when storage is full', () => {
    store({ source: { id: VIDEO, start: 0 } });
    mount();
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    fireEvent.click(button('Dock player beside the editor'));
    expect(deck()!.getAttribute('data-layout')).toBe('side');
    expect(screen.getByRole('alert').textContent).toBe(
      'Practice settings could not be saved on this device.',
    );
  });

  it('draws neither deck, resizer nor comparison while floating; the document stays', () => {
    store({ source: { id: VIDEO, start: 0 }, layout: 'side' });
    const view = mount();
    fireEvent.click(button('Compare transcript'));
    expect(screen.getByRole('dialog')).toBeTruthy();
    const document_ = screen.getByText('document');
    view.rerender(true);
    expect(deck()).toBeNull();
    expect(resizer()).toBeNull();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.queryByRole('button', { name: 'Media player' })).toBeNull();
    expect(screen.getByText('document')).toBe(document_);
    view.rerender(false);
    expect(deck()).not.toBeNull();
    expect(screen.getByRole('dialog')).toBeTruthy();
  });

  it('stores the transcript that the comparison hands back', () => {
    store({ transcript: 'old words' });
    mount();
    fireEvent.click(button('Compare transcript'));
    const dialog = screen.getByRole('dialog');
    fireEvent.change(within(dialog).getByLabelText('Original transcript'), {
      target: { value: 'The cat sat.' },
    });
    fireEvent.click(within(dialog).getAllByRole('button', { name: 'Compare transcript' })[0]);
    expect(stored().transcript).toBe('The cat sat.');
    expect(dialog.querySelector('.compare__accuracy')!.textContent).toBe('100%');
  });
});

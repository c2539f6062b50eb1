import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { setTransport } from '../shell/bridge';
import { notesStore } from '../stores/notesStore';
import { toastStore } from '../stores/toastStore';
import { initialUiFields, uiStore } from '../stores/uiStore';
import { fakeBackend } from '../test/fakeBackend';
import { WritingScreen } from './WritingScreen';

const note = (fields: Record<string, unknown>) => ({
  id: 'n1',
  title: '',
  contentHtml: '<p></p>',
  contentText: '',
  wordCount: 0,
  charCount: 0,
  isFavorite: false,
  isListening: false,
  audioPath: null,
  createdAt: 1,
  updatedAt: 1,
  ...fields,
});

beforeEach(() => {
  notesStore.getState().reset();
  uiStore.setState({ ...initialUiFields, view: 'writing', vocabTagIds: [] });
  toastStore.getState().clear();
});
afterEach(() => {
  cleanup();
  setTransport(null);
  vi.useRealTimers();
});

const tab = (list: string, name: string) =>
  within(screen.getByRole('tablist', { name })).getByRole('tab', { name: list });
const selected = (name: string) =>
  within(screen.getByRole('tablist', { name }))
    .getAllByRole('tab')
    .filter((t) => t.getAttribute('aria-selected') === 'true')
    .map((t) => t.textContent);
const area = () => screen.getByRole('textbox', { name: /Start writing/ }) as HTMLTextAreaElement;
const clock = () => screen.getByRole('timer').textContent;
const type = (text: string) => fireEvent.change(area(), { target: { value: text } });

describe('tracks, modes and prompts', () => {
  it('switches to everyday English at its first mode, category and prompt', () => {
    render(<WritingScreen />);
    expect(selected('IELTS Academic')).toEqual(['IELTS Task 2']);
    expect(clock()).toBe('40:00');
    fireEvent.click(tab('Everyday English', 'Writing goal'));

    expect(selected('Everyday English')).toEqual(['Email']);
    expect(selected('Everyday Phrases')).toEqual(['Openings & Greetings']);
    expect(screen.getByRole('heading', { name: 'Requesting Time Off Work' })).toBeTruthy();
    expect(clock()).toBe('15:00');
    expect(area().placeholder).toBe('Start writing here...');
  });

  it('offers no random prompt in free writing and wraps among story prompts', () => {
    render(<WritingScreen />);
    fireEvent.click(tab('Free Writing', 'IELTS Academic'));
    expect(screen.queryByRole('button', { name: 'Random prompt' })).toBeNull();

    fireEvent.click(tab('Everyday English', 'Writing goal'));
    fireEvent.click(tab('Story / Journal', 'Everyday English'));
    const titles = [];
    for (let i = 0; i < 3; i++) {
      fireEvent.click(screen.getByRole('button', { name: 'Random prompt' }));
      titles.push(document.querySelector('.writing-prompt__title')!.textContent);
    }
    expect(titles).toEqual([
      'How My Week Is Going',
      'If I Could Travel Anywhere',
      'A Day I Will Never Forget',
    ]);
  });

  it('counts down to 00:00, stops there and turns red; reset restores the mode time', () => {
    vi.useFakeTimers();
    render(<WritingScreen />);
    fireEvent.click(screen.getByRole('button', { name: 'Start' }));
    act(() => vi.advanceTimersByTime(2399_000));
    expect(clock()).toBe('00:01');
    act(() => vi.advanceTimersByTime(1000));
    expect(clock()).toBe('00:00');
    expect(screen.getByRole('button', { name: 'Start' })).toBeTruthy();
    expect(screen.getByRole('timer').parentElement!.dataset.over).toBe('true');
    act(() => vi.advanceTimersByTime(5000));
    expect(clock()).toBe('00:00');

    fireEvent.click(screen.getByRole('button', { name: 'Reset' }));
    expect(clock()).toBe('40:00');
    fireEvent.click(screen.getByRole('button', { name: 'Start' }));
    act(() => vi.advanceTimersByTime(3000));
    fireEvent.click(tab('IELTS Task 1', 'IELTS Academic'));
    act(() => vi.advanceTimersByTime(3000));
    expect(clock()).toBe('20:00');
  });
});

describe('writing', () => {
  it('inserts a phrase at the caret with a separating space and shows the counts', () => {
    render(<WritingScreen />);
    type('I agree');
    area().setSelectionRange(7, 7);
    fireEvent.click(tab('Adding Information', 'Academic Connectors'));
    fireEvent.click(screen.getByRole('button', { name: /^Moreover, \.\.\./ }));

    expect(area().value).toBe('I agree Moreover, ... ');
    expect(area().selectionStart).toBe(22);
    expect(document.activeElement).toBe(area());
    expect(screen.getByText('3 words')).toBeTruthy();
    expect(screen.getByText('22 chars')).toBeTruthy();
    expect(screen.getByText('1 sentence')).toBeTruthy();
    expect(screen.getByText('~1 min read')).toBeTruthy();
  });

  it('keeps its buttons off while blank and clears only after confirming', () => {
    render(<WritingScreen />);
    const foot = within(document.querySelector<HTMLElement>('.writing__foot')!);
    for (const name of ['Copy', 'Clear', 'Save to Notes']) {
      expect((foot.getByRole('button', { name }) as HTMLButtonElement).disabled).toBe(true);
    }
    type('Some words');
    fireEvent.click(screen.getByRole('button', { name: 'Clear' }));
    const dialog = screen.getByRole('dialog');
    expect(dialog.textContent).toContain('Are you sure you want to clear your current writing?');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    expect(area().value).toBe('Some words');
    fireEvent.click(screen.getByRole('button', { name: 'Clear' }));
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Clear' }));
    expect(area().value).toBe('');
  });
});

describe('saving to notes', () => {
  it('creates an escaped note, saves it once, and opens the editor', async () => {
    const backend = fakeBackend();
    backend.answer('notes_create', ({ input }) => note(input as Record<string, unknown>));
    backend.answer('notes_save', ({ patch }) => ({
      note: note({ title: '[Writing] Artificial Intelligence in Education', ...(patch as object) }),
      wordsToday: 9,
      wordsAdded: 9,
    }));
    render(<WritingScreen />);
    type('AI < teachers & more.\n\nSecond paragraph.');
    fireEvent.click(screen.getByRole('button', { name: 'Save to Notes' }));
    await act(() => new Promise((r) => setTimeout(r, 0)));

    expect(backend.commands()).toEqual(['notes_create', 'notes_save']);
    expect(backend.calls[0].args.input).toMatchObject({
      title: '[Writing] Artificial Intelligence in Education',
      isListening: false,
    });
    const patch = backend.calls[1].args.patch as { contentHtml: string; contentText: string };
    expect(patch.contentText).toBe('AI < teachers & more.\n\nSecond paragraph.');
    expect(patch.contentHtml).toMatch(
      /^<h3>Artificial Intelligence in Education<\/h3><p><em>.+<\/em><\/p><hr\/><p>AI &lt; teachers &amp; more\.<\/p><p>Second paragraph\.<\/p>$/,
    );
    expect(toastStore.getState().toasts.map((t) => t.message)).toEqual(['Essay saved to Notes!']);
    expect(uiStore.getState().view).toBe('editor');
    expect(notesStore.getState().current?.id).toBe('n1');
  });

  it('claims no success when the essay could not be saved, and keeps it waiting in the note', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const backend = fakeBackend();
    backend.answer('notes_create', ({ input }) => note(input as Record<string, unknown>));
    backend.answer('notes_save', () => {
      throw { code: 'DATABASE', message: 'Could not read or write local data: disk' };
    });
    render(<WritingScreen />);
    type('Essay text.');
    fireEvent.click(screen.getByRole('button', { name: 'Save to Notes' }));
    await act(() => new Promise((r) => setTimeout(r, 0)));

    expect(backend.commands()).toEqual(['notes_create', 'notes_save']);
    expect(toastStore.getState().toasts.map((t) => t.tone)).toEqual(['error']);
    expect(notesStore.getState()).toMatchObject({
      current: { id: 'n1' },
      saveStatus: 'error',
      pending: { contentText: 'Essay text.' },
    });
  });

  it('stops quietly when the note cannot be created', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const backend = fakeBackend();
    backend.answer('notes_create', () => {
      throw {
        code: 'DATABASE',
        message: 'Could not read or write local data: disk',
        transient: false,
      };
    });
    render(<WritingScreen />);
    fireEvent.click(screen.getByRole('button', { name: 'Custom topic' }));
    fireEvent.change(screen.getByRole('textbox', { name: 'Custom topic' }), {
      target: { value: '  My topic ' },
    });
    type('Text.');
    fireEvent.click(screen.getByRole('button', { name: 'Save to Notes' }));
    await act(() => new Promise((r) => setTimeout(r, 0)));

    expect(backend.calls.map((c) => [c.cmd, (c.args.input as { title: string }).title])).toEqual([
      ['notes_create', '[Writing] My topic'],
    ]);
    expect(uiStore.getState().view).toBe('writing');
    expect(toastStore.getState().toasts.map((t) => t.tone)).toEqual(['error']);
    expect(area().value).toBe('Text.');
  });
});

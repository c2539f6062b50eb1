import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { setTransport } from '../shell/bridge';
import { toastStore } from '../stores/toastStore';
import { uiStore } from '../stores/uiStore';
import { vocabularyStore } from '../stores/vocabularyStore';
import { WordPanel } from './WordPanel';
import { tag } from '../test/vocabularyFixture';
import type { VocabularyItem } from './vocabularyApi';

const item = (fields: Partial<VocabularyItem> = {}): VocabularyItem => ({
  id: 'w1',
  word: 'bank',
  translation: 'qirg‘oq',
  definition: null,
  partOfSpeech: 'noun',
  example: null,
  pronunciation: null,
  audioUrl: null,
  ukPronunciation: null,
  usPronunciation: null,
  ukAudioUrl: null,
  usAudioUrl: null,
  verbForms: null,
  senses: [
    {
      partOfSpeech: 'noun',
      definition: 'land by a river',
      translation: 'qirg‘oq',
      example: null,
      synonyms: [],
      antonyms: [],
      cefr: 'B1',
    },
  ],
  contextSentence: null,
  personalNote: null,
  sourceNoteId: null,
  sourceNoteTitle: null,
  status: 'new',
  isFavorite: false,
  reviewEase: 2.5,
  reviewIntervalDays: 0,
  reviewRepetitions: 0,
  dueAt: null,
  lastReviewedAt: null,
  recognitionEvidence: 140,
  recallEvidence: -5,
  productionEvidence: 30,
  reviewLapses: 0,
  createdAt: Date.now(),
  updatedAt: 1,
  tags: [],
  groups: [],
  ...fields,
});

// What the panel sends: tag names, where the stored word holds tags.
type Patch = Partial<Omit<VocabularyItem, 'tags'>> & { tags?: string[] };

let calls: Array<{ cmd: string; args: Record<string, unknown> }> = [];

function backend(initial: VocabularyItem) {
  calls = [];
  let stored = initial;
  setTransport({
    kind: 'desktop',
    invoke: async (cmd, args) => {
      calls.push({ cmd, args: JSON.parse(JSON.stringify(args)) as Record<string, unknown> });
      if (cmd === 'vocabulary_get') return stored;
      if (cmd === 'vocabulary_update') {
        const { tags, ...patch } = (args as { patch: Patch }).patch;
        stored = { ...stored, ...patch, ...(tags && { tags: tags.map((name) => tag(name)) }) };
        return stored;
      }
      if (cmd === 'dictionary_lookup') throw { code: 'NO_RESULT', message: 'none' };
      return [];
    },
    listen: async () => () => {},
  });
}

const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));

beforeEach(() => vocabularyStore.setState({ items: [] }));
afterEach(cleanup);

describe('WordPanel', () => {
  it.each([
    { status: 'learned', repetitions: 0, button: 'Not learned yet', back: 'new' },
    { status: 'learned', repetitions: 3, button: 'Not learned yet', back: 'learning' },
    { status: 'new', repetitions: 0, button: 'Mark as learned', back: 'learned' },
  ] as const)(
    '$button on a $status word with $repetitions reviews sends $back',
    async ({ status, repetitions, button, back }) => {
      backend(item({ status, reviewRepetitions: repetitions }));
      render(<WordPanel id="w1" />);
      await settle();
      fireEvent.click(screen.getByRole('button', { name: button }));
      await settle();
      const update = calls.find((c) => c.cmd === 'vocabulary_update');
      expect(update?.args).toEqual({ id: 'w1', patch: { status: back } });
    },
  );

  // Both presses come before the first answer, on the panel's copy of the word.
  it.each([
    ['Add to favourites', [{ isFavorite: true }, { isFavorite: false }], {}],
    ['Mark as important', [{ tags: ['Important'] }, { tags: [] }], {}],
    ['Mark as learned', [{ status: 'learned' }, { status: 'new' }], {}],
    [
      'Mark as difficult',
      [{ status: 'difficult' }, { status: 'learning' }],
      { status: 'learning', reviewRepetitions: 3 },
    ],
  ] as const)('%s pressed twice ends where it began', async (button, patches, fields) => {
    backend(item(fields));
    render(<WordPanel id="w1" />);
    await settle();
    const press = screen.getByRole('button', { name: button });
    fireEvent.click(press);
    fireEvent.click(press);
    await vi.waitFor(() =>
      expect(calls.filter((c) => c.cmd === 'vocabulary_update')).toHaveLength(2),
    );
    await settle();
    expect(calls.filter((c) => c.cmd === 'vocabulary_update').map((c) => c.args.patch)).toEqual(
      patches,
    );
    expect(screen.getByRole('button', { name: button }).getAttribute('aria-pressed')).toBe('false');
  });

  it('looks nothing up for a word with Uzbek senses, and clamps the progress bars', async () => {
    backend(item());
    const { container } = render(<WordPanel id="w1" />);
    await settle();
    expect(calls.map((c) => c.cmd)).toEqual(['vocabulary_get']);
    const widths = [...container.querySelectorAll<HTMLElement>('.mastery__fill')].map(
      (el) => el.style.width,
    );
    expect(widths).toEqual(['100%', '0%', '30%']);
  });

  it('looks a word without Uzbek senses up and keeps its own definition on no result', async () => {
    backend(item({ translation: null, senses: [], definition: 'a place for money' }));
    render(<WordPanel id="w1" />);
    await settle();
    expect(calls.filter((c) => c.cmd === 'dictionary_lookup').map((c) => c.args)).toEqual([
      { word: 'bank', forceRefresh: false },
    ]);
    expect(screen.getByText('a place for money')).toBeTruthy();
  });

  it("starts Edit from the stored word, not the panel's older copy", async () => {
    backend(item({ translation: 'changed in another tab', status: 'learned', updatedAt: 2 }));
    vocabularyStore.setState({ items: [item({ translation: 'old copy' })] });
    render(<WordPanel id="w1" />);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Edit' }));
    await settle();
    const form = screen.getByRole('dialog', { name: 'Edit' });
    expect((within(form).getByLabelText('Translation') as HTMLTextAreaElement).value).toBe(
      'changed in another tab',
    );
    expect((within(form).getByLabelText('Status') as HTMLSelectElement).value).toBe('learned');
  });

  it('keeps the focus on Edit while the word loads, and the closed form gives it back', async () => {
    backend(item());
    vocabularyStore.setState({ items: [item()] });
    render(<WordPanel id="w1" />);
    await settle();
    const edit = screen.getByRole('button', { name: 'Edit' });
    edit.focus();
    fireEvent.click(edit);
    // Loading: a second press starts nothing, and the focus stays where the learner left it.
    expect(edit.getAttribute('aria-disabled')).toBe('true');
    fireEvent.click(edit);
    expect(document.activeElement).toBe(edit);
    await settle();
    expect(calls.filter((c) => c.cmd === 'vocabulary_get')).toHaveLength(2);
    fireEvent.keyDown(screen.getByRole('dialog', { name: 'Edit' }), { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(edit);
  });

  it('opens no form and says so when the word cannot be read again', async () => {
    backend(item());
    vocabularyStore.setState({ items: [item()] });
    toastStore.getState().clear();
    render(<WordPanel id="w1" />);
    await settle();
    setTransport({
      kind: 'desktop',
      invoke: async () => {
        throw { code: 'NOT_FOUND', message: 'gone', transient: false };
      },
      listen: async () => () => {},
    });
    fireEvent.click(screen.getByRole('button', { name: 'Edit' }));
    await settle();
    expect(screen.queryByRole('dialog', { name: 'Edit' })).toBeNull();
    expect(toastStore.getState().toasts).toHaveLength(1);
  });

  it.each([
    ['Mark as learned', [], ['That item no longer exists.']],
    ['Delete', ['Delete “bank”?'], []],
  ])(
    '%s on a word deleted in another tab closes the panel and drops the word',
    async (button, confirm, said) => {
      backend(item());
      vocabularyStore.setState({ items: [item(), item({ id: 'w2', word: 'river' })] });
      uiStore.getState().showWord('w1');
      toastStore.getState().clear();
      render(<WordPanel id="w1" />);
      await settle();
      setTransport({
        kind: 'desktop',
        invoke: async (cmd) => {
          if (cmd.startsWith('vocabulary_')) {
            throw { code: 'NOT_FOUND', message: 'gone', transient: false };
          }
          return cmd === 'review_due_count' ? 0 : [];
        },
        listen: async () => () => {},
      });
      fireEvent.click(screen.getByRole('button', { name: button }));
      for (const name of confirm) {
        const dialog = screen.getByRole('dialog', { name });
        fireEvent.click(within(dialog).getByRole('button', { name: 'Delete' }));
      }
      await settle();
      await settle();
      expect(uiStore.getState().panel).toBeNull();
      expect(vocabularyStore.getState().items.map((i) => i.id)).toEqual(['w2']);
      expect(toastStore.getState().toasts.map((t) => t.message)).toEqual(said);
    },
  );
});

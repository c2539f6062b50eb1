import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import type { SpellChecker } from '../editor/spellcheck/spellChecker';
import { AudioButton, SenseCards, VerbFormsGrid, WordHead } from './WordHead';
import { spellingSuggestions } from './spelling';
import { emptyHead, headFromEntry, type SenseCardData, type WordHeadData } from './wordHead';
import type { DictionaryEntry, Phonetic } from './dictionaryApi';

afterEach(cleanup);

const entry = (phonetics: Phonetic[], fields: Partial<DictionaryEntry> = {}): DictionaryEntry => ({
  word: 'run',
  phonetic: null,
  phonetics,
  meanings: [],
  uzbekSenses: [],
  verbForms: null,
  baseForm: null,
  sourceUrls: [],
  license: null,
  attribution: null,
  ...fields,
});

const ph = (region: Phonetic['region'], text: string | null, audio: string | null = null) => ({
  region,
  text,
  audio,
});

const playButtons = () => screen.queryAllByRole('button', { name: 'Play pronunciation' });

describe('WordHead', () => {
  it.each([
    {
      name: 'equal UK and US give one line',
      phonetics: [ph('uk', '/rʌn/'), ph('us', '/rʌn/')],
      varieties: null,
      ipa: '/rʌn/',
    },
    {
      name: 'US only shows just US',
      phonetics: [ph('us', '/rən/')],
      varieties: 'US/rən/',
      ipa: null,
    },
    {
      name: 'different UK and US show both',
      phonetics: [ph('uk', '/a/'), ph('us', '/b/')],
      varieties: 'UK/a/US/b/',
      ipa: null,
    },
    {
      name: 'no regions: the plain transcription',
      phonetics: [ph('unspecified', '/x/')],
      varieties: null,
      ipa: '/x/',
    },
  ])('transcriptions: $name', ({ phonetics, varieties, ipa }) => {
    const { container } = render(<WordHead head={headFromEntry(entry(phonetics))} />);
    expect(container.querySelector('.wordhead__varieties')?.textContent ?? null).toBe(varieties);
    const single = container.querySelector('.wordhead > .wordhead__ipa');
    expect(single?.textContent ?? null).toBe(ipa);
  });

  it.each([
    { name: 'plain http', phonetics: [ph('uk', null, 'http://a/uk.mp3')], buttons: 0, chips: [] },
    { name: 'no recordings', phonetics: [ph('uk', '/a/')], buttons: 0, chips: [] },
    {
      name: 'a region-less recording beside a UK one',
      phonetics: [ph('unspecified', null, 'https://a/x.mp3'), ph('uk', null, 'https://a/uk.mp3')],
      buttons: 1,
      chips: ['UK'],
    },
    {
      name: 'a region-less recording alone',
      phonetics: [ph('unspecified', null, 'https://a/x.mp3')],
      buttons: 1,
      chips: [],
    },
    {
      name: 'both regions',
      phonetics: [ph('us', null, 'https://a/us.mp3'), ph('uk', null, 'https://a/uk.mp3')],
      buttons: 2,
      chips: ['UK', 'US'],
    },
  ])('recordings: $name', ({ phonetics, buttons, chips }) => {
    const { container } = render(<WordHead head={headFromEntry(entry(phonetics))} />);
    expect(playButtons()).toHaveLength(buttons);
    expect([...container.querySelectorAll('.wordhead__chip')].map((c) => c.textContent)).toEqual(
      chips,
    );
  });

  it.each([
    { baseForm: 'go', baseIpa: null, word: 'went', shown: 'Definition and translation for “go”.' },
    {
      baseForm: 'go',
      baseIpa: '/ɡəʊ/',
      word: 'went',
      shown: 'Definition and translation for “go”./ɡəʊ/',
    },
    { baseForm: 'Went', baseIpa: null, word: 'went', shown: null },
    { baseForm: null, baseIpa: null, word: 'went', shown: null },
  ])('base form $baseForm $baseIpa for $word', ({ baseForm, baseIpa, word, shown }) => {
    const { container } = render(<WordHead head={{ ...emptyHead(word), baseForm, baseIpa }} />);
    expect(container.querySelector('.wordhead__base')?.textContent ?? null).toBe(shown);
    // The base's transcription is never shown as the word's own.
    expect(container.querySelector('.wordhead__ipa')).toBeNull();
  });

  it('shows the meta line without brackets for a missing part of speech', () => {
    const head: WordHeadData = { ...emptyHead('x'), cefr: 'B1', cefrEstimated: true };
    const { container } = render(<WordHead head={head} />);
    expect(container.querySelector('.wordhead__meta')?.textContent).toBe('≈B1');
    cleanup();
    const none = render(<WordHead head={emptyHead('x')} />);
    expect(none.container.querySelector('.wordhead__meta')).toBeNull();
  });

  it('puts provider text in as text', () => {
    render(<WordHead head={emptyHead('<img src=x onerror=alert(1)>')} />);
    expect(screen.getByRole('heading', { level: 2 }).textContent).toBe(
      '<img src=x onerror=alert(1)>',
    );
    expect(document.querySelector('img')).toBeNull();
  });
});

describe('VerbFormsGrid', () => {
  it.each([
    { forms: null, cells: null },
    { forms: { base: ' ', past: 'x', pastParticiple: 'y' }, cells: null },
    { forms: { base: 'go', past: 'went', pastParticiple: 'gone' }, cells: 'V1goV2wentV3gone' },
  ])('$forms', ({ forms, cells }) => {
    const { container } = render(<VerbFormsGrid forms={forms} />);
    expect(container.textContent || null).toBe(cells);
  });
});

const card = (translation: string, fields: Partial<SenseCardData> = {}): SenseCardData => ({
  key: translation,
  partOfSpeech: 'noun',
  cefr: 'A1',
  cefrEstimated: false,
  translation,
  countable: '[C]',
  definition: null,
  examples: [],
  community: false,
  contributors: null,
  ...fields,
});

describe('SenseCards', () => {
  const tagLines = (container: HTMLElement) =>
    [...container.querySelectorAll('.sense-card')].map(
      (c) => c.querySelector('.sense-card__tags')?.textContent ?? null,
    );

  it.each([
    {
      name: 'three alike, same as the header',
      baseline: { partOfSpeech: 'noun', cefr: 'A1', countable: '[C]' },
      cards: [card('a'), card('b'), card('c')],
      want: [null, null, null],
    },
    {
      name: 'three alike, header differs',
      baseline: { partOfSpeech: 'verb', cefr: 'A1', countable: null },
      cards: [card('a'), card('b'), card('c')],
      want: ['[noun][C]', null, null],
    },
    {
      name: 'values change from card to card',
      baseline: { partOfSpeech: 'noun', cefr: 'A1', countable: '[C]' },
      cards: [card('a'), card('b', { partOfSpeech: 'verb', countable: null }), card('c')],
      want: [null, '[verb]', '[noun][C]'],
    },
  ])('$name', ({ baseline, cards, want }) => {
    const { container } = render(<SenseCards cards={cards} baseline={baseline} />);
    expect(tagLines(container)).toEqual(want);
  });

  it('numbers cards, marks community senses and shows definition and examples', () => {
    const { container } = render(
      <SenseCards
        baseline={{ partOfSpeech: null, cefr: null, countable: null }}
        cards={[
          card('qirg‘oq', { community: true, contributors: 4, definition: 'side of a river' }),
          card('bank', { community: true, contributors: 0, examples: ['e1', 'e2'] }),
        ]}
      />,
    );
    const lines = [...container.querySelectorAll('.sense-card__line')].map((l) => l.textContent);
    expect(lines).toEqual(['1.qirg‘oqCommunity · 4', '2.bankCommunity']);
    expect(screen.getByText('side of a river')).toBeTruthy();
    expect([...container.querySelectorAll('.sense-card__examples li')].length).toBe(2);
  });

  it('shows a definition only where it says more than the gloss', () => {
    const { container } = render(
      <SenseCards
        baseline={{ partOfSpeech: null, cefr: null, countable: null }}
        cards={[
          card('bormoq', { definition: 'bormoq' }),
          card('ketmoq', { definition: ' Ketmoq ' }),
          card('yurmoq', { definition: 'to move on foot' }),
        ]}
      />,
    );
    const definitions = [...container.querySelectorAll('.sense-card__definition')];
    expect(definitions.map((d) => d.textContent)).toEqual(['to move on foot']);
  });

  it('shows nothing for no cards', () => {
    const { container } = render(
      <SenseCards cards={[]} baseline={{ partOfSpeech: null, cefr: null, countable: null }} />,
    );
    expect(container.innerHTML).toBe('');
  });
});

class FakeAudio {
  static made: FakeAudio[] = [];
  static refuse = false;
  src = '';
  preload = '';
  currentTime = 5;
  paused = true;
  onended: (() => void) | null = null;
  onerror: (() => void) | null = null;
  constructor() {
    FakeAudio.made.push(this);
  }
  play() {
    return FakeAudio.refuse ? Promise.reject(new Error('refused')) : Promise.resolve();
  }
  pause() {
    this.paused = true;
  }
  removeAttribute(name: string) {
    if (name === 'src') this.src = '';
  }
}

describe('AudioButton', () => {
  beforeEach(() => {
    FakeAudio.made = [];
    FakeAudio.refuse = false;
    vi.stubGlobal('Audio', FakeAudio);
  });
  afterEach(() => vi.unstubAllGlobals());

  it.each([null, '', 'http://a/x.mp3', 'file:///x.mp3', '/local/x.mp3'])(
    'shows nothing for %s',
    (url) => {
      const { container } = render(<AudioButton url={url} />);
      expect(container.innerHTML).toBe('');
      expect(FakeAudio.made).toHaveLength(0);
    },
  );

  it('plays from the start, is pressed while playing and idle at the end', async () => {
    render(<AudioButton url="https://a/x.mp3" />);
    const [audio] = FakeAudio.made;
    expect(audio.preload).toBe('none');
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Play pronunciation' }));
    });
    expect(audio.currentTime).toBe(0);
    expect(
      screen.getByRole('button', { name: 'Play pronunciation' }).getAttribute('aria-pressed'),
    ).toBe('true');
    act(() => audio.onended?.());
    expect(
      screen.getByRole('button', { name: 'Play pronunciation' }).getAttribute('aria-pressed'),
    ).toBe('false');
  });

  it('shows a spinner while the play is pending', () => {
    const pending = new Promise<void>(() => {});
    render(<AudioButton url="https://a/x.mp3" />);
    FakeAudio.made[0].play = () => pending;
    fireEvent.click(screen.getByRole('button', { name: 'Play pronunciation' }));
    expect(screen.queryByRole('button')).toBeNull();
    expect(screen.getByLabelText('Play pronunciation')).toBeTruthy();
  });

  it.each([
    { name: 'a refused play', fail: async (a: FakeAudio) => void a, refuse: true },
    { name: 'an element error', fail: async (a: FakeAudio) => a.onerror?.(), refuse: false },
  ])('after $name stays disabled until the address changes', async ({ fail, refuse }) => {
    FakeAudio.refuse = refuse;
    const { rerender } = render(<AudioButton url="https://a/x.mp3" />);
    const first = FakeAudio.made[0];
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Play pronunciation' }));
      await fail(first);
    });
    const failed = screen.getByRole('button', { name: 'No audio for this word' });
    expect((failed as HTMLButtonElement).disabled).toBe(true);
    rerender(<AudioButton url="https://a/x.mp3" />);
    expect(screen.getByRole('button', { name: 'No audio for this word' })).toBeTruthy();

    rerender(<AudioButton url="https://a/y.mp3" />);
    expect(first.paused).toBe(true);
    expect(first.src).toBe('');
    expect(FakeAudio.made).toHaveLength(2);
    expect(FakeAudio.made[1].src).toBe('https://a/y.mp3');
    const again = screen.getByRole('button', { name: 'Play pronunciation' }) as HTMLButtonElement;
    expect(again.disabled).toBe(false);
  });
});

describe('spelling suggestions', () => {
  const checker = (misspelt: boolean, ready = true) => {
    const fake = {
      ready: vi.fn(async () => ready),
      check: vi.fn(async (texts: string[]) =>
        texts.map(() => (misspelt ? [{ from: 0, to: 1 }] : [])),
      ),
      suggest: vi.fn(async () => ['one', 'two', 'three', 'four', 'five', 'six', 'seven']),
      ignore: vi.fn(),
    };
    return fake as typeof fake & SpellChecker;
  };

  it.each(['covid19', 'café', 'naïve', 'o‘zbek', 'two words', '3rd'])(
    '%s never reaches the checker',
    async (word) => {
      const fake = checker(true);
      expect(await spellingSuggestions(word, fake)).toEqual([]);
      expect(fake.check).not.toHaveBeenCalled();
      expect(fake.suggest).not.toHaveBeenCalled();
    },
  );

  it.each([
    { name: 'a misspelt word', word: 'recieve', misspelt: true, ready: true, want: 6 },
    { name: 'a correct word', word: 'receive', misspelt: false, ready: true, want: 0 },
    {
      name: 'a checker that failed to load',
      word: 'recieve',
      misspelt: true,
      ready: false,
      want: 0,
    },
  ])('$name gives $want', async ({ word, misspelt, ready, want }) => {
    const fake = checker(misspelt, ready);
    expect(await spellingSuggestions(word, fake)).toHaveLength(want);
    if (!misspelt) expect(fake.suggest).not.toHaveBeenCalled();
  });
});

import { describe, expect, it } from 'vitest';
import { word as vocabularyWord } from '../test/vocabularyFixture';
import type { VocabularyItem } from '../vocabulary/vocabularyApi';
import type { DictionaryEntry, Meaning, Phonetic, UzbekSense } from './dictionaryApi';
import {
  SPELLABLE_WORD,
  cardsFromEntry,
  cardsFromItem,
  headFromEntry,
  headFromItem,
  joinCards,
  mergeCards,
  sensesForSave,
  vocabularyInputFromLookup,
  type SenseCardData,
} from './wordHead';

const meaning = (partOfSpeech: string, definitions: string[], extra: Partial<Meaning> = {}) => ({
  partOfSpeech,
  definitions: definitions.map((definition, i) => ({
    definition,
    example: i === 0 ? `${partOfSpeech} example` : null,
    synonyms: i === 0 ? ['alike'] : [],
    antonyms: [],
  })),
  synonyms: ['alike', 'same'],
  antonyms: [],
  cefr: 'B1',
  cefrEstimated: false,
  translation: null,
  ...extra,
});

const sense = (translation: string, extra: Partial<UzbekSense> = {}): UzbekSense => ({
  partOfSpeech: 'noun',
  translation,
  cefr: null,
  cefrEstimated: false,
  countable: null,
  examples: [],
  ...extra,
});

const entry = (fields: Partial<DictionaryEntry> = {}): DictionaryEntry => ({
  word: 'Run',
  phonetic: null,
  phonetics: [],
  meanings: [],
  uzbekSenses: [],
  verbForms: null,
  baseForm: null,
  sourceUrls: [],
  license: null,
  attribution: null,
  ...fields,
});

const item = (fields: Partial<VocabularyItem> = {}) =>
  vocabularyWord('w1', { word: 'bank', ...fields });

const savedSense = (translation: string | null, extra = {}) => ({
  partOfSpeech: 'noun',
  definition: `def of ${translation}`,
  translation,
  example: null,
  synonyms: [],
  antonyms: [],
  cefr: null,
  ...extra,
});

const input = (e: DictionaryEntry | null, word = 'run') => {
  const cards = e ? cardsFromEntry(e) : [];
  return vocabularyInputFromLookup({
    word,
    entry: e,
    translation: joinCards(cards),
    cards,
    context: null,
    noteId: null,
  });
};

const ph = (region: Phonetic['region'], text: string | null, audio: string | null = null) => ({
  region,
  text,
  audio,
});

describe('the head of a looked-up word', () => {
  it.each([
    {
      name: 'UK and US alike',
      phonetics: [ph('uk', '/rʌn/'), ph('us', ' /rʌn/ ')],
      want: { ipa: '/rʌn/', ukIpa: '/rʌn/', usIpa: '/rʌn/' },
    },
    {
      name: 'US only',
      phonetics: [ph('unspecified', '/x/'), ph('us', '/rən/')],
      want: { ipa: '/rən/', ukIpa: null, usIpa: '/rən/' },
    },
    {
      name: 'no region: the entry phonetic, then the first text',
      phonetics: [ph('unspecified', '  '), ph('unspecified', '/a/')],
      want: { ipa: '/a/', ukIpa: null, usIpa: null },
    },
    {
      name: 'audio looked for apart from the text, https only',
      phonetics: [
        ph('uk', '/u/', 'http://plain/uk.mp3'),
        ph('uk', null, 'https://a/uk.mp3'),
        ph('unspecified', null, 'https://a/bare.mp3'),
      ],
      want: { ukAudio: 'https://a/uk.mp3', usAudio: null, bareAudio: 'https://a/uk.mp3' },
    },
    {
      name: 'only a plain http recording',
      phonetics: [ph('us', '/u/', 'http://a/us.mp3')],
      want: { usAudio: null, bareAudio: null },
    },
  ])('$name', ({ phonetics, want }) => {
    expect(headFromEntry(entry({ phonetics }))).toMatchObject(want);
  });

  it('prefers the entry phonetic to a region-less text', () => {
    const head = headFromEntry(
      entry({ phonetic: ' /main/ ', phonetics: [ph('unspecified', '/x/')] }),
    );
    expect(head.ipa).toBe('/main/');
  });

  it.each([
    {
      name: 'first Uzbek sense without part of speech or level',
      e: entry({
        uzbekSenses: [sense('a', { partOfSpeech: '', cefrEstimated: true, countable: 'C' })],
        meanings: [meaning('verb', ['x'])],
      }),
      want: { partOfSpeech: null, cefr: 'B1', cefrEstimated: true, countable: 'C' },
    },
    {
      name: 'no Uzbek senses: the first meaning',
      e: entry({ meanings: [meaning(' verb ', ['x'], { cefr: null, cefrEstimated: true })] }),
      want: { partOfSpeech: 'verb', cefr: null, cefrEstimated: true, countable: null },
    },
    {
      name: 'nothing at all',
      e: entry(),
      want: { partOfSpeech: null, cefr: null, cefrEstimated: false, countable: null },
    },
  ])('meta line: $name', ({ e, want }) => {
    expect(headFromEntry(e)).toMatchObject(want);
  });
});

describe('the head of a saved word', () => {
  it('reads pronunciations, https recordings and the first sense', () => {
    const head = headFromItem(
      item({
        pronunciation: '/gen/',
        usPronunciation: ' /us/ ',
        ukAudioUrl: 'http://a/uk.mp3',
        usAudioUrl: 'https://a/us.mp3',
        audioUrl: 'https://a/any.mp3',
        partOfSpeech: '  ',
        senses: [savedSense('bank', { partOfSpeech: 'noun', cefr: 'A2' })],
      }),
    );
    expect(head).toMatchObject({
      ipa: '/us/',
      ukIpa: null,
      usIpa: '/us/',
      ukAudio: null,
      usAudio: 'https://a/us.mp3',
      bareAudio: 'https://a/any.mp3',
      partOfSpeech: 'noun',
      cefr: 'A2',
      cefrEstimated: false,
      countable: null,
      baseForm: null,
    });
  });
});

describe('cards', () => {
  it('from an entry keep order and fill the missing community fields', () => {
    const cards = cardsFromEntry(
      entry({
        uzbekSenses: [
          sense('qirg‘oq', { partOfSpeech: '', community: true, contributors: 3 }),
          sense('qirg‘oq', { examples: ['e'] }),
        ],
      }),
    );
    expect(cards.map((c) => [c.partOfSpeech, c.community, c.contributors, c.definition])).toEqual([
      [null, true, 3, null],
      ['noun', false, null, null],
    ]);
    expect(new Set(cards.map((c) => c.key)).size).toBe(2);
  });

  it.each([
    {
      name: 'two glosses, both saved as senses',
      translation: 'bank, qirg‘oq',
      senses: [savedSense('bank'), savedSense(' Qirg‘oq ')],
      first: null,
    },
    {
      name: 'two glosses, one saved as a sense',
      translation: 'bank, qirg‘oq',
      senses: [savedSense('bank')],
      first: 'bank, qirg‘oq',
    },
    { name: 'translation equal to the word', translation: ' BANK ', senses: [], first: null },
    { name: 'blank translation', translation: '  ', senses: [], first: null },
    { name: 'only commas', translation: ' , ', senses: [savedSense('x')], first: ' , ' },
    { name: 'no senses', translation: 'moliya', senses: [], first: 'moliya' },
    {
      name: 'a gloss saved as a sense in another apostrophe form',
      translation: "o'qimoq",
      senses: [savedSense('o‘qimoq')],
      first: null,
    },
  ])('from a saved word: $name', ({ translation, senses, first }) => {
    const cards = cardsFromItem(item({ translation, senses }));
    const primary = cards.find((c) => c.key.startsWith('saved-primary-'));
    expect(primary?.translation ?? null).toBe(first === null ? null : first.trim());
    if (primary) expect(cards[0]).toBe(primary);
  });

  it('skip blank saved senses and give the primary card the item’s fields', () => {
    const cards = cardsFromItem(
      item({
        translation: 'moliya',
        partOfSpeech: 'noun',
        example: '  ',
        senses: [
          savedSense('  '),
          savedSense('xazina', { example: 'ex', definition: ' d ', cefr: 'B2' }),
        ],
      }),
    );
    expect(cards.map((c) => [c.translation, c.definition, c.examples, c.cefr])).toEqual([
      ['moliya', 'def of', [], null],
      ['xazina', 'd', ['ex'], 'B2'],
    ]);
  });

  const card = (translation: string): SenseCardData => ({
    key: translation,
    partOfSpeech: null,
    cefr: null,
    cefrEstimated: false,
    translation,
    countable: null,
    definition: null,
    examples: [],
    community: false,
    contributors: null,
  });

  it.each([
    { saved: [], looked: ['a', 'b'], want: ['a', 'b'] },
    { saved: ['Bank'], looked: ['bank', 'qirg‘oq'], want: ['Bank', 'qirg‘oq'] },
    { saved: ['x'], looked: [], want: ['x'] },
    // A meaning typed with another apostrophe form is the same meaning.
    {
      saved: ['o‘qimoq'],
      looked: ["o'qimoq", 'oʻqimoq', 'o`qimoq', 'ko‘rmoq'],
      want: ['o‘qimoq', 'ko‘rmoq'],
    },
  ])('merge $saved with $looked', ({ saved, looked, want }) => {
    expect(mergeCards(saved.map(card), looked.map(card)).map((c) => c.translation)).toEqual(want);
  });

  it('join with a comma, or null for none', () => {
    expect(joinCards([])).toBeNull();
    expect(joinCards([card('a'), card('b')])).toBe('a, b');
  });
});

describe('the save input of a looked-up word', () => {
  it('is the bare word when no answer has arrived', () => {
    expect(input(null, 'serendipity')).toEqual({
      word: 'serendipity',
      translation: null,
      definition: null,
      partOfSpeech: null,
      example: null,
      pronunciation: null,
      audioUrl: null,
      ukPronunciation: null,
      ukAudioUrl: null,
      usPronunciation: null,
      usAudioUrl: null,
      verbForms: null,
      senses: [],
      contextSentence: null,
      sourceNoteId: null,
    });
  });

  it('takes the Uzbek senses as translation and senses, with the matching English definition', () => {
    const result = input(
      entry({
        meanings: [
          meaning('noun', ['a spell of running']),
          meaning('Verb ', ['move fast', 'flow']),
        ],
        uzbekSenses: [
          sense('yugurmoq', { partOfSpeech: 'verb', cefr: 'A1', examples: ['I run.'] }),
          sense('chopmoq', { partOfSpeech: '' }),
        ],
      }),
    );
    expect(result).toMatchObject({
      word: 'Run',
      translation: 'yugurmoq, chopmoq',
      definition: 'move fast',
      partOfSpeech: 'verb',
      example: 'I run.',
    });
    expect(result.senses).toEqual([
      {
        partOfSpeech: 'verb',
        definition: 'move fast',
        translation: 'yugurmoq',
        example: 'I run.',
        synonyms: ['alike', 'same'],
        antonyms: [],
        cefr: 'A1',
      },
      {
        partOfSpeech: null,
        definition: 'chopmoq',
        translation: 'chopmoq',
        example: null,
        synonyms: [],
        antonyms: [],
        cefr: null,
      },
    ]);
  });

  it('has no definition when the first card’s part of speech matches no meaning', () => {
    const result = input(
      entry({
        meanings: [meaning('noun', ['n'])],
        uzbekSenses: [sense('x', { partOfSpeech: '' })],
      }),
    );
    expect(result.definition).toBeNull();
    expect(result.partOfSpeech).toBe('noun');
    expect(result.example).toBe('noun example');
  });

  it('falls back to the English definitions, at most twelve, skipping blank ones', () => {
    const many = Array.from({ length: 20 }, (_, i) => (i === 1 ? '  ' : `sense ${i}`));
    const result = input(entry({ meanings: [meaning('verb', many)] }));
    expect(result.translation).toBeNull();
    expect(result.definition).toBe('sense 0');
    expect(result.partOfSpeech).toBe('verb');
    expect(result.example).toBe('verb example');
    expect(result.senses.map((s) => s.definition)).toEqual(
      [0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12].map((i) => `sense ${i}`),
    );
  });

  it('sends at most twelve senses across meanings', () => {
    const twenty = entry({
      meanings: [
        meaning(
          'noun',
          Array.from({ length: 5 }, (_, i) => `n${i}`),
        ),
        meaning(
          'verb',
          Array.from({ length: 15 }, (_, i) => `v${i}`),
        ),
      ],
    });
    expect(sensesForSave(twenty, []).map((s) => s.definition)).toEqual([
      'n0',
      'n1',
      'n2',
      'n3',
      'n4',
      'v0',
      'v1',
      'v2',
      'v3',
      'v4',
      'v5',
      'v6',
    ]);
    const fifteen = entry({ uzbekSenses: Array.from({ length: 15 }, (_, i) => sense(`t${i}`)) });
    const result = input(fifteen);
    expect(result.senses.map((s) => s.translation)).toEqual(
      Array.from({ length: 12 }, (_, i) => `t${i}`),
    );
    expect(String(result.translation).split(', ')).toHaveLength(15);
    expect(sensesForSave(null, cardsFromEntry(fifteen))).toEqual([]);
  });

  it('reads the pronunciations by region and the first voiced phonetic, any scheme', () => {
    const result = input(
      entry({
        phonetics: [
          ph('unspecified', '/rʌn/'),
          ph('uk', ' ', ''),
          ph('uk', '/rʌn/ uk', 'http://a/uk.mp3'),
          ph('us', '/rən/', 'https://a/us.mp3'),
        ],
        verbForms: { base: 'run', past: 'ran', pastParticiple: 'run' },
      }),
    );
    expect(result).toMatchObject({
      pronunciation: '/rʌn/ uk',
      audioUrl: 'http://a/uk.mp3',
      ukPronunciation: '/rʌn/ uk',
      ukAudioUrl: 'http://a/uk.mp3',
      usPronunciation: '/rən/',
      usAudioUrl: 'https://a/us.mp3',
      verbForms: { base: 'run', past: 'ran', pastParticiple: 'run' },
    });
  });
});

describe('words the spell checker may judge', () => {
  it.each([
    ['recieve', true],
    ["don't", true],
    ['don’t', true],
    ['well-known', true],
    ['mother-in-law', true],
    ['covid19', false],
    ['café', false],
    ['naïve', false],
    ['o‘zbek', false],
    ["rock''n", false],
    ['-start', false],
    ['end-', false],
    ['two words', false],
    ['', false],
  ])('%s → %s', (word, allowed) => {
    expect(SPELLABLE_WORD.test(word)).toBe(allowed);
  });
});

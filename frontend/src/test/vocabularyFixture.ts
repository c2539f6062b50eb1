import type {
  Tag,
  VocabularyFolder,
  VocabularyGroup,
  VocabularyItem,
} from '../vocabulary/vocabularyApi';

/** A learner's tag named `name`; built-in ids for the status tags and "Important". */
export const tag = (name: string, fields: Partial<Tag> = {}): Tag => {
  const key = name.toLowerCase();
  const builtIn = ['new', 'difficult', 'learned', 'important'].includes(key);
  return {
    id: builtIn ? `tag-sys-${key}` : `tag-${key}`,
    name,
    color: '#888888',
    isSystem: builtIn,
    createdAt: 1,
    usageCount: 0,
    ...fields,
  };
};

export const word = (id: string, fields: Partial<VocabularyItem> = {}): VocabularyItem => ({
  id,
  word: id,
  translation: null,
  definition: null,
  partOfSpeech: null,
  example: null,
  pronunciation: null,
  audioUrl: null,
  ukPronunciation: null,
  usPronunciation: null,
  ukAudioUrl: null,
  usAudioUrl: null,
  verbForms: null,
  senses: [],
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
  recognitionEvidence: 0,
  recallEvidence: 0,
  productionEvidence: 0,
  reviewLapses: 0,
  createdAt: 1,
  updatedAt: 1,
  tags: [],
  groups: [],
  ...fields,
});

export const group = (
  id: string,
  fields: Partial<Omit<VocabularyGroup, 'stats'>> & Partial<VocabularyGroup['stats']> = {},
): VocabularyGroup => {
  const { wordCount = 0, dueCount = 0, weakCount = 0, strongCount = 0, ...rest } = fields;
  return {
    id,
    name: id,
    folderId: null,
    createdAt: 1,
    updatedAt: 1,
    ...rest,
    stats: { wordCount, dueCount, weakCount, strongCount },
  };
};

export const folder = (id: string, fields: Partial<VocabularyFolder> = {}): VocabularyFolder => ({
  id,
  name: id,
  createdAt: 1,
  updatedAt: 1,
  groupCount: 0,
  wordCount: 0,
  ...fields,
});

import { invokeCommand } from '../shell/ipcClient';

export type VocabularyStatus = 'new' | 'learning' | 'difficult' | 'learned';
export type VocabularySort = 'recentlyAdded' | 'alphabetical' | 'recentlyUpdated' | 'dueSoonest';

export interface Sense {
  partOfSpeech: string | null;
  definition: string;
  translation: string | null;
  example: string | null;
  synonyms: string[];
  antonyms: string[];
  cefr: string | null;
}

export interface Tag {
  id: string;
  name: string;
  color: string;
  isSystem: boolean;
  createdAt: number;
  usageCount: number;
}

export interface VocabularyGroupSummary {
  id: string;
  name: string;
}

export interface VocabularyItem {
  id: string;
  word: string;
  translation: string | null;
  definition: string | null;
  partOfSpeech: string | null;
  example: string | null;
  pronunciation: string | null;
  audioUrl: string | null;
  ukPronunciation: string | null;
  usPronunciation: string | null;
  ukAudioUrl: string | null;
  usAudioUrl: string | null;
  verbForms: { base: string; past: string; pastParticiple: string } | null;
  senses: Sense[];
  contextSentence: string | null;
  personalNote: string | null;
  sourceNoteId: string | null;
  sourceNoteTitle: string | null;
  status: VocabularyStatus;
  isFavorite: boolean;
  reviewEase: number | null;
  reviewIntervalDays: number;
  reviewRepetitions: number;
  dueAt: number | null;
  lastReviewedAt: number | null;
  recognitionEvidence: number;
  recallEvidence: number;
  productionEvidence: number;
  reviewLapses: number;
  createdAt: number;
  updatedAt: number;
  tags: Tag[];
  groups: VocabularyGroupSummary[];
}

/** The fields of a word to save; the back end reads the ones it knows. */
export interface VocabularyInput {
  word: string;
  [field: string]: unknown;
}

/** A partial word: a missing or null key keeps the stored value, an empty text clears it. */
export type VocabularyPatch = Partial<Record<string, unknown>>;

export interface VocabularyFilter {
  query?: string;
  status?: VocabularyStatus;
  favoritesOnly?: boolean;
  tagIds?: string[];
  sourceNoteId?: string;
  dueOnly?: boolean;
  studyReady?: boolean;
  groupId?: string;
  ungroupedOnly?: boolean;
  sort?: VocabularySort;
  limit?: number;
  offset?: number;
}

export interface VocabularyPage {
  items: VocabularyItem[];
  total: number;
  limit: number;
  offset: number;
}

export interface GroupStats {
  wordCount: number;
  dueCount: number;
  weakCount: number;
  strongCount: number;
}

export interface VocabularyGroup {
  id: string;
  name: string;
  folderId: string | null;
  createdAt: number;
  updatedAt: number;
  stats: GroupStats;
}

export interface VocabularyFolder {
  id: string;
  name: string;
  createdAt: number;
  updatedAt: number;
  groupCount: number;
  wordCount: number;
}

export interface BulkMembershipResult {
  requested: number;
  affected: number;
}

export const vocabularySave = (input: VocabularyInput) =>
  invokeCommand<VocabularyItem>('vocabulary_save', { input });
export const vocabularyGet = (id: string) =>
  invokeCommand<VocabularyItem>('vocabulary_get', { id });
export const vocabularyFindByWord = (word: string) =>
  invokeCommand<VocabularyItem | null>('vocabulary_find_by_word', { word });
export const vocabularyList = (filter: VocabularyFilter = {}) =>
  invokeCommand<VocabularyItem[]>('vocabulary_list', { filter });
export const vocabularyPage = (filter: VocabularyFilter = {}) =>
  invokeCommand<VocabularyPage>('vocabulary_page', { filter });
export const vocabularyUpdate = (id: string, patch: VocabularyPatch) =>
  invokeCommand<VocabularyItem>('vocabulary_update', { id, patch });
export const vocabularySetFavorite = (id: string, value: boolean) =>
  invokeCommand<VocabularyItem>('vocabulary_set_favorite', { id, value });
export const vocabularyDelete = async (id: string): Promise<void> => {
  await invokeCommand('vocabulary_delete', { id });
};
export const vocabularyDeleteMany = (ids: string[]) =>
  invokeCommand<number>('vocabulary_delete_many', { ids });

export const tagsList = () => invokeCommand<Tag[]>('tags_list', {});

export const groupsList = () => invokeCommand<VocabularyGroup[]>('groups_list', {});
export const groupsCreate = (name: string) =>
  invokeCommand<VocabularyGroup>('groups_create', { name });
export const groupsUpdate = (id: string, name: string) =>
  invokeCommand<VocabularyGroup>('groups_update', { id, name });
export const groupsDelete = async (id: string): Promise<void> => {
  await invokeCommand('groups_delete', { id });
};
export const groupsAddWords = (groupId: string, wordIds: string[]) =>
  invokeCommand<BulkMembershipResult>('groups_add_words', { groupId, wordIds });
export const groupsRemoveWords = (groupId: string, wordIds: string[]) =>
  invokeCommand<BulkMembershipResult>('groups_remove_words', { groupId, wordIds });
export const groupsMoveWords = (fromGroupId: string, toGroupId: string, wordIds: string[]) =>
  invokeCommand<BulkMembershipResult>('groups_move_words', { fromGroupId, toGroupId, wordIds });
export const groupsSetFolder = (id: string, folderId: string | null) =>
  invokeCommand<VocabularyGroup>('groups_set_folder', { id, folderId });

export const foldersList = () => invokeCommand<VocabularyFolder[]>('folders_list', {});
export const foldersCreate = (name: string) =>
  invokeCommand<VocabularyFolder>('folders_create', { name });
export const foldersUpdate = (id: string, name: string) =>
  invokeCommand<VocabularyFolder>('folders_update', { id, name });
export const foldersDelete = async (id: string): Promise<void> => {
  await invokeCommand('folders_delete', { id });
};

export const reviewDueCount = () => invokeCommand<number>('review_due_count');

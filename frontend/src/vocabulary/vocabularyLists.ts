import type { BadgeTone } from '../kit';
import type {
  Tag,
  VocabularyFilter,
  VocabularyGroup,
  VocabularyItem,
  VocabularySort,
  VocabularyStatus,
} from './vocabularyApi';

export const STATUSES: readonly VocabularyStatus[] = ['new', 'learning', 'difficult', 'learned'];

export const STATUS_TONES: Readonly<Record<VocabularyStatus, BadgeTone>> = {
  new: 'info',
  learning: 'accent',
  difficult: 'warning',
  learned: 'success',
};

export const statusLabelKey = (status: string) => `vocab.status.${status}`;

/** The sorts the word list offers; the back end's "dueSoonest" is left out on purpose. */
export const WORD_SORTS: readonly VocabularySort[] = [
  'recentlyAdded',
  'alphabetical',
  'recentlyUpdated',
];

export const sortLabelKey = (sort: string) => `vocab.sort.${sort}`;

export type Preset = 'all' | 'learning' | 'difficult' | 'new' | 'learned' | 'favorites';

export const PRESETS: readonly Preset[] = [
  'all',
  'learning',
  'difficult',
  'new',
  'learned',
  'favorites',
];

export const presetLabelKey = (preset: string) => `vocab.filter.${preset}`;

/** The built-in status tags: never offered as filter chips, never sent in a tag filter. */
export const STATUS_TAG_IDS: readonly string[] = [
  'tag-sys-new',
  'tag-sys-difficult',
  'tag-sys-learned',
];

/** The tags offered as filter chips: all but the status tags. */
export const filterableTags = (tags: readonly Tag[]) =>
  tags.filter((tag) => !STATUS_TAG_IDS.includes(tag.id));

/** The chosen tag ids that still name an offered tag, in their chosen order. */
export function chosenTagIds(tagIds: readonly string[], tags: readonly Tag[]): string[] {
  const offered = new Set(filterableTags(tags).map((tag) => tag.id));
  return tagIds.filter((id) => offered.has(id));
}

export type Scope = 'all' | 'ungrouped' | { groupId: string };

export interface WordFilterInput {
  sort: VocabularySort;
  search: string;
  tagIds: readonly string[];
  scope: Scope;
  preset: string;
}

/** The filter the word list is loaded with. */
export function wordFilter({ sort, search, tagIds, scope, preset }: WordFilterInput) {
  const filter: VocabularyFilter = { sort };
  const query = search.trim();
  if (query) filter.query = query;
  if (tagIds.length > 0) filter.tagIds = [...tagIds];
  if (scope === 'ungrouped') filter.ungroupedOnly = true;
  else if (scope !== 'all') filter.groupId = scope.groupId;
  if (preset === 'favorites') filter.favoritesOnly = true;
  else if ((STATUSES as readonly string[]).includes(preset)) {
    filter.status = preset as VocabularyStatus;
  }
  return filter;
}

export type DeckSort = 'recent' | 'name' | 'words' | 'due';

export const DECK_SORTS: readonly DeckSort[] = ['recent', 'name', 'words', 'due'];

const nameCollator = new Intl.Collator('en', { sensitivity: 'base' });
const byName = (a: VocabularyGroup, b: VocabularyGroup) => nameCollator.compare(a.name, b.name);

/** The decks whose name holds the search, in the chosen order. */
export function visibleDecks(
  groups: readonly VocabularyGroup[],
  search: string,
  sort: DeckSort,
): VocabularyGroup[] {
  const needle = search.trim().toLocaleLowerCase();
  const found = groups.filter((g) => g.name.toLocaleLowerCase().includes(needle));
  switch (sort) {
    case 'name':
      return found.sort(byName);
    case 'words':
      return found.sort((a, b) => b.stats.wordCount - a.stats.wordCount || byName(a, b));
    case 'due':
      return found.sort((a, b) => b.stats.dueCount - a.stats.dueCount || byName(a, b));
    default:
      return found;
  }
}

/** How much of a deck is mastered, as a whole percentage. */
export function masteredPercent(strong: number, words: number): number {
  return words > 0 ? Math.round((strong / words) * 100) : 0;
}

/** A group or folder name as typed: trimmed, inner runs of white space made one blank. */
export const collapseName = (name: string) => name.trim().replace(/\s+/g, ' ');

export const TEXT_FIELDS = [
  'translation',
  'definition',
  'partOfSpeech',
  'example',
  'pronunciation',
  'contextSentence',
  'personalNote',
] as const;

export type TextField = (typeof TEXT_FIELDS)[number];

export interface WordFormState extends Record<TextField, string> {
  word: string;
  status: VocabularyStatus;
  tags: string[];
  groupIds: string[];
  noGroup: boolean;
  clearSenses: boolean;
}

export function formFromItem(item: VocabularyItem | null, seedWord = ''): WordFormState {
  const texts = Object.fromEntries(
    TEXT_FIELDS.map((field) => [field, item?.[field] ?? '']),
  ) as Record<TextField, string>;
  return {
    word: item ? item.word : seedWord,
    ...texts,
    status: item?.status ?? 'new',
    tags: item ? item.tags.map((tag) => tag.name) : [],
    groupIds: item ? item.groups.map((group) => group.id) : [],
    noGroup: false,
    clearSenses: false,
  };
}

/** What the form sends for a new word: an empty text is left out as null. */
export function wordPayload(form: WordFormState): Record<string, unknown> {
  const payload: Record<string, unknown> = { word: form.word.trim() };
  for (const field of TEXT_FIELDS) payload[field] = form[field].trim() || null;
  payload.status = form.status;
  payload.tags = [...form.tags];
  payload.groupIds = [...form.groupIds];
  payload.noGroup = form.noGroup;
  return payload;
}

const lower = (text: string) => text.toLocaleLowerCase();
const sameId = (id: string) => id;

interface ListChange {
  added: string[];
  removed: string[];
}

/** What the learner added to and took out of a list in the form, entries compared by `key`. */
function listChange(
  opened: readonly string[],
  form: readonly string[],
  key: (entry: string) => string,
): ListChange {
  const missing = (list: readonly string[], from: readonly string[]) => {
    const keys = new Set(from.map(key));
    return list.filter((entry) => !keys.has(key(entry)));
  };
  return { added: missing(form, opened), removed: missing(opened, form) };
}

const changed = ({ added, removed }: ListChange) => added.length + removed.length > 0;

/** The stored list with the learner's change made to it, or null when the list was left alone. */
function changedList(
  opened: readonly string[],
  form: readonly string[],
  stored: readonly string[],
  key: (entry: string) => string,
): string[] | null {
  const change = listChange(opened, form, key);
  if (!changed(change)) return null;
  const removed = new Set(change.removed.map(key));
  const kept = stored.filter((entry) => !removed.has(key(entry)));
  const keys = new Set(kept.map(key));
  return [...kept, ...change.added.filter((entry) => !keys.has(key(entry)))];
}

/** Whether the learner changed the word's tags or decks in the form. */
export const listsChanged = (opened: WordFormState, form: WordFormState) =>
  changed(listChange(opened.tags, form.tags, lower)) ||
  changed(listChange(opened.groupIds, form.groupIds, sameId));

/**
 * What the edit form sends for a saved word: only what the learner changed since the form
 * opened, so that what another tab changed meanwhile stays. An emptied text goes as "", since an
 * absent one keeps the stored text. Changed tags and decks go as the learner's additions and
 * removals made to `stored`, the word as read just before the save: a tag another tab added or
 * renamed meanwhile stays, and one it deleted is not made again unless the learner added it.
 */
export function wordPatch(
  opened: WordFormState,
  form: WordFormState,
  stored: Pick<VocabularyItem, 'tags' | 'groups'>,
): Record<string, unknown> {
  const patch: Record<string, unknown> = {};
  const word = form.word.trim();
  if (word !== opened.word.trim()) patch.word = word;
  for (const field of TEXT_FIELDS) {
    const text = form[field].trim();
    if (text !== opened[field].trim()) patch[field] = text;
  }
  if (form.status !== opened.status) patch.status = form.status;
  if (form.clearSenses) patch.senses = [];
  const storedTags = stored.tags.map((tag) => tag.name);
  const tags = changedList(opened.tags, form.tags, storedTags, lower);
  if (tags) patch.tags = tags;
  const storedGroups = stored.groups.map((group) => group.id);
  const groupIds = changedList(opened.groupIds, form.groupIds, storedGroups, sameId);
  if (groupIds) patch.groupIds = groupIds;
  return patch;
}

/** Tag names the tag editor never offers as chips: the three status tags. */
const HIDDEN_TAG_NAMES = ['new', 'difficult', 'learned'];

/** The known tags offered as toggle chips. */
export const offeredTags = (known: readonly Tag[]) =>
  known.filter((tag) => !HIDDEN_TAG_NAMES.includes(lower(tag.name)));

/** Selected names that match no offered chip: shown as removable chips. */
export function extraTagNames(selected: readonly string[], known: readonly Tag[]): string[] {
  const offered = new Set(offeredTags(known).map((tag) => lower(tag.name)));
  return selected.filter((name) => !offered.has(lower(name)));
}

/** A click on a chip: takes out every selected name equal to it, or appends it. */
export function toggleName(selected: readonly string[], name: string): string[] {
  const key = lower(name);
  return selected.some((n) => lower(n) === key)
    ? selected.filter((n) => lower(n) !== key)
    : [...selected, name];
}

/** A typed tag name: appended unless it is already selected. */
export function addTypedName(selected: readonly string[], typed: string): string[] {
  const name = typed.trim();
  if (!name || selected.some((n) => lower(n) === lower(name))) return [...selected];
  return [...selected, name];
}

export const isImportant = (item: VocabularyItem) =>
  item.tags.some((tag) => lower(tag.name) === 'important');

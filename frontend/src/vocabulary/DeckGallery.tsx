import { FolderClosed, Layers, Pencil, Plus, SearchX, Trash2 } from 'lucide-react';
import { useT } from '../i18n';
import { Button, EmptyState, IconButton, Input, Select, formatNumber } from '../kit';
import { uiStore } from '../stores/uiStore';
import type { VocabularyFolder, VocabularyGroup } from './vocabularyApi';
import { DECK_SORTS, masteredPercent, visibleDecks, type DeckSort } from './vocabularyLists';

export interface DeckGalleryProps {
  groups: VocabularyGroup[];
  folders: VocabularyFolder[];
  search: string;
  sort: DeckSort;
  onSearch: (text: string) => void;
  onSort: (sort: DeckSort) => void;
  onCreate: () => void;
  onRename: (group: VocabularyGroup) => void;
  onDelete: (group: VocabularyGroup) => void;
  onReview: (group: VocabularyGroup) => void;
  onViewWords: (scope: 'ungrouped' | { groupId: string }) => void;
}

/** All decks as cards with their figures and review buttons. */
export function DeckGallery(props: DeckGalleryProps) {
  const t = useT();
  const { groups, folders, search, sort } = props;
  if (groups.length === 0) {
    return (
      <EmptyState
        icon={<Layers size={20} />}
        title={t('vocab.decks.empty')}
        message={t('vocab.decks.emptyHint')}
        action={{ label: t('vocab.groups.create'), run: props.onCreate }}
      />
    );
  }
  const decks = visibleDecks(groups, search, sort);
  const folderName = new Map(folders.map((f) => [f.id, f.name]));
  return (
    <div className="gallery">
      <div className="gallery__toolbar">
        <Input
          type="search"
          value={search}
          placeholder={t('vocab.decks.search')}
          aria-label={t('vocab.decks.search')}
          onValueChange={props.onSearch}
        />
        <Select<DeckSort>
          aria-label={t('vocab.decks.sortLabel')}
          value={sort}
          options={DECK_SORTS.map((s) => ({ value: s, label: t(`vocab.decks.sort.${s}`) }))}
          onValueChange={props.onSort}
        />
      </div>
      {decks.length === 0 ? (
        <EmptyState
          icon={<SearchX size={20} />}
          title={t('vocab.decks.noMatch')}
          message={t('vocab.decks.noMatchHint')}
          action={{ label: t('vocab.clearFilters'), run: () => props.onSearch('') }}
        />
      ) : (
        <div className="gallery__grid" role="list">
          {decks.map((group) => {
            const { wordCount, dueCount, strongCount } = group.stats;
            const percent = masteredPercent(strongCount, wordCount);
            const folder = group.folderId ? folderName.get(group.folderId) : undefined;
            return (
              <article key={group.id} className="deck-card" role="listitem" aria-label={group.name}>
                <div className="deck-card__head">
                  <button
                    type="button"
                    className="deck-card__name"
                    title={group.name}
                    onClick={() => uiStore.getState().openStudy(group.id)}
                  >
                    {group.name}
                  </button>
                  <IconButton
                    size="sm"
                    label={t('vocab.groups.rename')}
                    icon={<Pencil size={14} />}
                    onClick={() => props.onRename(group)}
                  />
                  <IconButton
                    size="sm"
                    label={t('vocab.groups.delete')}
                    icon={<Trash2 size={14} />}
                    onClick={() => props.onDelete(group)}
                  />
                </div>
                <div className="deck-card__stats">
                  <span>
                    <strong>{formatNumber(wordCount)}</strong>{' '}
                    {t.count('vocab.groups.wordsCount', wordCount)}
                  </span>
                  {dueCount > 0 ? (
                    <span className="deck-card__due" data-due="true">
                      <strong>{formatNumber(dueCount)}</strong> {t('vocab.groups.dueToReview')}
                    </span>
                  ) : (
                    <span>
                      <strong>{formatNumber(strongCount)}</strong> {t('vocab.groups.strongWords')}
                    </span>
                  )}
                  {folder !== undefined && (
                    <span className="chip chip--static" title={t('vocab.decks.folderChip', folder)}>
                      <FolderClosed size={11} aria-hidden="true" />
                      {folder}
                    </span>
                  )}
                </div>
                <div
                  className="deck-card__bar"
                  role="progressbar"
                  aria-valuemin={0}
                  aria-valuemax={100}
                  aria-valuenow={percent}
                >
                  <span style={{ width: `${percent}%` }} />
                </div>
                <div className="deck-card__actions">
                  <Button variant="primary" size="sm" onClick={() => props.onReview(group)}>
                    {t(dueCount > 0 ? 'vocab.groups.reviewDue' : 'vocab.groups.reviewAll')}
                  </Button>
                  <Button size="sm" onClick={() => props.onViewWords({ groupId: group.id })}>
                    {t('vocab.viewWords')}
                  </Button>
                </div>
              </article>
            );
          })}
          <article className="deck-card deck-card--plain" role="listitem">
            <div className="deck-card__head">
              <span className="deck-card__name">{t('vocab.decks.ungroupedTitle')}</span>
            </div>
            <p className="deck-card__desc">{t('vocab.decks.ungroupedDesc')}</p>
            <div className="deck-card__actions">
              <Button size="sm" onClick={() => props.onViewWords('ungrouped')}>
                {t('vocab.viewWords')}
              </Button>
            </div>
          </article>
          <button type="button" className="deck-card deck-card--new" onClick={props.onCreate}>
            <Plus size={18} aria-hidden="true" />
            {t('vocab.decks.create')}
          </button>
        </div>
      )}
    </div>
  );
}

import { useEffect, useMemo, useRef, useState } from 'react';
import { ArrowLeft, Pencil, Plus, Trash2 } from 'lucide-react';
import { useT } from '../i18n';
import {
  Badge,
  Button,
  ConfirmDialog,
  IconButton,
  Input,
  Segmented,
  Select,
  ToggleChip,
  focusAfterRemoval,
  formatNumber,
  useDebounced,
} from '../kit';
import { toastSuccess } from '../stores/toastStore';
import { uiStore, type VocabSubView } from '../stores/uiStore';
import { vocabularyStore, type ReviewOptions } from '../stores/vocabularyStore';
import { AddSetDialog } from './AddSetDialog';
import { DeckGallery } from './DeckGallery';
import { FolderGrid } from './FolderGrid';
import { FolderView } from './FolderView';
import { NameDialog } from './NameDialog';
import { WordForm } from './WordForm';
import { WordGrid } from './WordGrid';
import type { VocabularyFolder, VocabularyGroup, VocabularySort } from './vocabularyApi';
import {
  chosenTagIds,
  filterableTags,
  PRESETS,
  presetLabelKey,
  sortLabelKey,
  WORD_SORTS,
  wordFilter,
  type DeckSort,
  type Preset,
  type Scope,
} from './vocabularyLists';
import './vocabulary.css';

type Dialog =
  | { kind: 'word' }
  | { kind: 'group'; group: VocabularyGroup | null }
  | { kind: 'folder'; folder: VocabularyFolder | null }
  | { kind: 'addSet'; folder: VocabularyFolder }
  | { kind: 'createAndAdd' }
  | { kind: 'deleteGroup'; group: VocabularyGroup }
  | { kind: 'deleteFolder'; folder: VocabularyFolder }
  | { kind: 'deleteSelection' };

const NEW_GROUP = '__new__';

const store = () => vocabularyStore.getState();
const ui = () => uiStore.getState();

async function review(options: ReviewOptions): Promise<void> {
  const plan = await store().startReview(options);
  // A learner who went elsewhere while the plan was made stays there.
  if (plan && ui().view === 'vocabulary') ui().openReview();
}

const reviewGroup = (group: VocabularyGroup) =>
  review({
    mode: group.stats.dueCount > 0 ? 'scheduled' : 'practice',
    scope: { kind: 'group', groupId: group.id },
  });

/** The vocabulary view: the word grid and the deck and folder galleries. */
export function VocabularyScreen() {
  const t = useT();
  const subView = uiStore((s) => s.vocabSubView);
  const preset = uiStore((s) => s.vocabPreset);
  const vocabTagIds = uiStore((s) => s.vocabTagIds);
  const folderId = uiStore((s) => s.vocabFolderId);
  const items = vocabularyStore((s) => s.items);
  const total = vocabularyStore((s) => s.total);
  const loading = vocabularyStore((s) => s.loading);
  const tags = vocabularyStore((s) => s.tags);
  const groups = vocabularyStore((s) => s.groups);
  const folders = vocabularyStore((s) => s.folders);
  const foldersLoading = vocabularyStore((s) => s.foldersLoading || s.groupsLoading);

  const [search, setSearch] = useState('');
  const debouncedSearch = useDebounced(search, 220);
  const [sort, setSort] = useState<VocabularySort>('recentlyAdded');
  const [deckSearch, setDeckSearch] = useState('');
  const [deckSort, setDeckSort] = useState<DeckSort>('recent');
  const [scope, setScope] = useState<Scope>('all');
  const [selection, setSelection] = useState<ReadonlySet<string>>(() => new Set());
  const [bulkChoice, setBulkChoice] = useState(NEW_GROUP);
  const [moveTarget, setMoveTarget] = useState<string | null>(null);
  const [dialog, setDialog] = useState<Dialog | null>(null);

  useEffect(() => {
    void Promise.all([store().loadTags(), store().loadGroups()]);
  }, []);

  const tagIds = useMemo(() => chosenTagIds(vocabTagIds, tags), [vocabTagIds, tags]);
  const filter = wordFilter({ sort, search: debouncedSearch, tagIds, scope, preset });
  const filterKey = JSON.stringify(filter);
  useEffect(() => {
    void store().setFilter(JSON.parse(filterKey));
  }, [filterKey]);

  // Kept consistent while rendering rather than in effects, so no frame shows a stale state:
  // words that left the list leave the selection, a deck that is gone (or leaving the word
  // grid) returns the scope to all words.
  const [seenItems, setSeenItems] = useState(items);
  if (items !== seenItems) {
    setSeenItems(items);
    const present = new Set(items.map((item) => item.id));
    if ([...selection].some((id) => !present.has(id))) {
      setSelection(new Set([...selection].filter((id) => present.has(id))));
    }
  }
  const [seenSubView, setSeenSubView] = useState(subView);
  if (subView !== seenSubView) {
    setSeenSubView(subView);
    if (subView !== 'words') setScope('all');
  }
  const scopeGroup =
    typeof scope === 'object' ? (groups.find((g) => g.id === scope.groupId) ?? null) : null;
  if (typeof scope === 'object' && !scopeGroup) setScope('all');

  const openFolder = folders.find((f) => f.id === folderId) ?? null;
  useEffect(() => {
    if (subView === 'folder' && !openFolder && folders.length > 0) ui().setVocabSubView('folders');
  }, [subView, openFolder, folders.length]);

  const filtersActive =
    debouncedSearch.trim() !== '' || tagIds.length > 0 || preset !== 'all' || scope !== 'all';
  const clearFilters = () => {
    setSearch('');
    ui().setVocabPreset('all');
    ui().setVocabTags([]);
    setScope('all');
  };
  const clearSelection = () => {
    setSelection(new Set());
    setBulkChoice(NEW_GROUP);
  };
  const select = (id: string, checked: boolean) =>
    setSelection((current) => {
      const next = new Set(current);
      if (checked) next.add(id);
      else next.delete(id);
      return next;
    });
  const selected = [...selection];
  const close = () => setDialog(null);
  // The control that asked for a delete: a deleted deck's or folder's menu button goes with it.
  const deleteOpener = useRef<Element | null>(null);
  const askDelete = (shown: Dialog) => {
    deleteOpener.current = document.activeElement;
    setDialog(shown);
  };
  // One change of decks or folders, or one review plan asked for, at a time: a second press while
  // the first is answered would send it again (a second toast, an error that the deck is already
  // gone, or a second plan).
  const [acting, setActing] = useState(false);
  const act = async (action: () => Promise<void>) => {
    if (acting) return;
    setActing(true);
    try {
      await action();
    } finally {
      setActing(false);
    }
  };
  // A confirmation the learner left meanwhile leaves the dialog opened since alone.
  const confirmDelete = async (shown: Dialog, action: () => Promise<void>) => {
    if (acting) return;
    const done = act(action);
    focusAfterRemoval(deleteOpener.current, done);
    await done;
    setDialog((current) => (current === shown ? null : current));
  };

  const addSelectionTo = async (group: { id: string; name: string }) => {
    const count = selected.length;
    if (await store().addToGroup(group.id, selected)) {
      toastSuccess(t.count('vocab.bulk.addedSuccess', count, count, group.name));
      clearSelection();
    }
  };

  const viewWords = (target: 'ungrouped' | { groupId: string }) => {
    setScope(target);
    ui().setVocabSubView('words');
  };

  const title =
    subView === 'words'
      ? t(preset === 'favorites' ? 'nav.favorites' : 'vocab.title')
      : t('vocab.groups.sectionTitle');
  const subtitle =
    subView === 'words'
      ? t('vocab.count', formatNumber(total))
      : subView === 'decks'
        ? t('vocab.groups.sectionHint')
        : t('vocab.folders.sectionHint');

  const otherGroups = scopeGroup ? groups.filter((g) => g.id !== scopeGroup.id) : [];
  const target =
    moveTarget && otherGroups.some((g) => g.id === moveTarget)
      ? moveTarget
      : (otherGroups[0]?.id ?? null);

  const selectionBar = selection.size > 0 && (
    <div className="bulk-bar" role="toolbar" aria-label={t('vocab.bulk.actions')}>
      <Badge tone="accent">{t('vocab.bulk.selected', selection.size)}</Badge>
      {!scopeGroup && groups.length > 0 && (
        <Select
          aria-label={t('vocab.field.groups')}
          value={bulkChoice}
          options={[
            { value: NEW_GROUP, label: t('vocab.bulk.createNewOption') },
            ...groups.map((g) => ({ value: g.id, label: g.name })),
          ]}
          onValueChange={setBulkChoice}
        />
      )}
      {!scopeGroup &&
        (bulkChoice === NEW_GROUP || !groups.some((g) => g.id === bulkChoice) ? (
          <Button size="sm" onClick={() => setDialog({ kind: 'createAndAdd' })}>
            {t('vocab.bulk.newGroup')}
          </Button>
        ) : (
          <Button
            size="sm"
            loading={acting}
            onClick={() => {
              const group = groups.find((g) => g.id === bulkChoice);
              if (group) void act(() => addSelectionTo(group));
            }}
          >
            {t('vocab.bulk.add')}
          </Button>
        ))}
      {scopeGroup && (
        <>
          <Button
            size="sm"
            loading={acting}
            onClick={() =>
              void act(async () => {
                if (await store().removeFromGroup(scopeGroup.id, selected)) {
                  setSelection(new Set());
                }
              })
            }
          >
            {t('vocab.bulk.remove')}
          </Button>
          {otherGroups.length > 0 && (
            <>
              <Select
                aria-label={t('vocab.bulk.move')}
                value={target ?? ''}
                options={otherGroups.map((g) => ({ value: g.id, label: g.name }))}
                onValueChange={setMoveTarget}
              />
              <Button
                size="sm"
                disabled={!target}
                loading={acting}
                onClick={() =>
                  void act(async () => {
                    if (!target) return;
                    if (await store().moveBetweenGroups(scopeGroup.id, target, selected)) {
                      setSelection(new Set());
                    }
                  })
                }
              >
                {t('vocab.bulk.move')}
              </Button>
            </>
          )}
        </>
      )}
      <Button
        size="sm"
        loading={acting}
        onClick={() =>
          void act(() =>
            review({ mode: 'practice', scope: { kind: 'selected', wordIds: selected } }),
          )
        }
      >
        {t('vocab.bulk.review')}
      </Button>
      <Button size="sm" variant="danger" onClick={() => setDialog({ kind: 'deleteSelection' })}>
        {t('vocab.bulk.delete')}
      </Button>
      <Button size="sm" variant="ghost" onClick={clearSelection}>
        {t('vocab.bulk.clear')}
      </Button>
    </div>
  );

  const allSelected = items.length > 0 && items.every((item) => selection.has(item.id));
  const someSelected = !allSelected && items.some((item) => selection.has(item.id));
  const offeredTags = filterableTags(tags);

  return (
    <section className="screen vocab" aria-label={title}>
      <header className="screen__head" data-view={subView}>
        <div>
          <h1 className="screen__title">{title}</h1>
          <p className="screen__sub">{subtitle}</p>
        </div>
        <div className="screen__actions">
          {subView === 'decks' && (
            <Button
              variant="primary"
              icon={<Plus size={15} />}
              onClick={() => setDialog({ kind: 'group', group: null })}
            >
              {t('vocab.groups.create')}
            </Button>
          )}
          {subView === 'folders' && (
            <Button
              variant="primary"
              icon={<Plus size={15} />}
              onClick={() => setDialog({ kind: 'folder', folder: null })}
            >
              {t('vocab.folders.create')}
            </Button>
          )}
          {subView === 'words' && (
            <>
              {selectionBar}
              <Button
                variant="primary"
                icon={<Plus size={15} />}
                onClick={() => setDialog({ kind: 'word' })}
              >
                {t('vocab.add')}
              </Button>
            </>
          )}
        </div>
      </header>

      {subView !== 'folder' && subView !== 'words' && (
        <Segmented<VocabSubView>
          label={t('vocab.groups.sectionTitle')}
          value={subView}
          options={[
            { value: 'decks', label: t('vocab.decks.tab.allSets') },
            { value: 'folders', label: t('vocab.folders.tab') },
          ]}
          onValueChange={(v) => ui().setVocabSubView(v)}
        />
      )}

      {subView === 'words' && (
        <>
          {scope !== 'all' && (
            <div className="deck-head">
              <IconButton
                label={t('vocab.decksBack')}
                icon={<ArrowLeft size={16} />}
                onClick={() => {
                  setScope('all');
                  ui().setVocabSubView('decks');
                }}
              />
              <div className="deck-head__title">
                <h2 title={scopeGroup?.name}>
                  {scopeGroup ? scopeGroup.name : t('vocab.decks.ungroupedTitle')}
                </h2>
                <span className="screen__sub">
                  {scopeGroup ? (
                    <>
                      {formatNumber(scopeGroup.stats.wordCount)}{' '}
                      {t.count('vocab.groups.wordsCount', scopeGroup.stats.wordCount)}
                      {scopeGroup.stats.dueCount > 0 &&
                        ` · ${formatNumber(scopeGroup.stats.dueCount)} ${t('vocab.groups.dueToReview')}`}
                    </>
                  ) : (
                    t('vocab.count', formatNumber(total))
                  )}
                </span>
              </div>
              {scopeGroup && (
                <div className="deck-head__actions">
                  <Button
                    variant="primary"
                    size="sm"
                    loading={acting}
                    onClick={() => void act(() => reviewGroup(scopeGroup))}
                  >
                    {t(
                      scopeGroup.stats.dueCount > 0
                        ? 'vocab.groups.reviewDue'
                        : 'vocab.groups.reviewAll',
                    )}
                  </Button>
                  <IconButton
                    label={t('vocab.groups.rename')}
                    icon={<Pencil size={15} />}
                    onClick={() => setDialog({ kind: 'group', group: scopeGroup })}
                  />
                  <IconButton
                    label={t('vocab.groups.delete')}
                    icon={<Trash2 size={15} />}
                    onClick={() => askDelete({ kind: 'deleteGroup', group: scopeGroup })}
                  />
                </div>
              )}
            </div>
          )}
          <div className="vocab__filters">
            <Input
              type="search"
              className="vocab__search"
              value={search}
              placeholder={t('vocab.searchPlaceholder')}
              aria-label={t('vocab.searchPlaceholder')}
              onValueChange={setSearch}
            />
            <Segmented<Preset>
              size="sm"
              label={t('vocab.title')}
              value={(PRESETS as readonly string[]).includes(preset) ? (preset as Preset) : 'all'}
              options={PRESETS.map((p) => ({ value: p, label: t(presetLabelKey(p)) }))}
              onValueChange={(p) => {
                ui().setVocabPreset(p);
                if (p === 'all') ui().setVocabTags([]);
              }}
            />
            {items.length > 0 && (
              <input
                type="checkbox"
                className="vocab__select-all"
                checked={allSelected}
                ref={(el) => {
                  if (el) el.indeterminate = someSelected;
                }}
                aria-label={t(allSelected ? 'vocab.bulk.deselectAll' : 'vocab.bulk.selectAll')}
                title={t(allSelected ? 'vocab.bulk.deselectAll' : 'vocab.bulk.selectAll')}
                onChange={() =>
                  setSelection(allSelected ? new Set() : new Set(items.map((item) => item.id)))
                }
              />
            )}
            <Select<VocabularySort>
              aria-label={t('vocab.sortLabel')}
              value={sort}
              options={WORD_SORTS.map((s) => ({ value: s, label: t(sortLabelKey(s)) }))}
              onValueChange={setSort}
            />
          </div>
          {offeredTags.length > 0 && (
            <div className="chips vocab__tags" role="group" aria-label={t('vocab.tagFilter')}>
              <ToggleChip on={tagIds.length === 0} onToggle={() => ui().setVocabTags([])}>
                {t('vocab.filter.allTags')}
              </ToggleChip>
              {offeredTags.map((tag) => {
                const on = tagIds.includes(tag.id);
                return (
                  <ToggleChip
                    key={tag.id}
                    on={on}
                    color={tag.color}
                    onToggle={() =>
                      ui().setVocabTags(
                        on ? tagIds.filter((id) => id !== tag.id) : [...tagIds, tag.id],
                      )
                    }
                  >
                    {tag.name}
                  </ToggleChip>
                );
              })}
            </div>
          )}
          <WordGrid
            items={items}
            loading={loading}
            filtered={filtersActive}
            selectedIds={selection}
            onSelect={select}
            onAdd={() => setDialog({ kind: 'word' })}
            onClearFilters={clearFilters}
            footer={
              items.length < total && (
                <div className="word-grid__more">
                  <Button loading={loading} onClick={() => void store().loadMore()}>
                    {t('vocab.loadMore')}
                  </Button>
                </div>
              )
            }
          />
        </>
      )}

      {subView === 'decks' && (
        <div className="scroll-y vocab__gallery">
          <DeckGallery
            groups={groups}
            folders={folders}
            search={deckSearch}
            sort={deckSort}
            onSearch={setDeckSearch}
            onSort={setDeckSort}
            onCreate={() => setDialog({ kind: 'group', group: null })}
            onRename={(group) => setDialog({ kind: 'group', group })}
            onDelete={(group) => askDelete({ kind: 'deleteGroup', group })}
            onReview={(group) => void act(() => reviewGroup(group))}
            onViewWords={viewWords}
          />
        </div>
      )}

      {subView === 'folders' && (
        <div className="scroll-y vocab__gallery">
          <FolderGrid
            folders={folders}
            loading={foldersLoading}
            onCreate={() => setDialog({ kind: 'folder', folder: null })}
            onOpen={(id) => ui().openFolder(id)}
            onRename={(folder) => setDialog({ kind: 'folder', folder })}
            onDelete={(folder) => askDelete({ kind: 'deleteFolder', folder })}
          />
        </div>
      )}

      {subView === 'folder' && openFolder && (
        <div className="scroll-y vocab__gallery">
          <FolderView
            folder={openFolder}
            sets={groups.filter((g) => g.folderId === openFolder.id)}
            onBack={() => ui().setVocabSubView('folders')}
            onOpenSet={(id) => ui().openStudy(id)}
            onRemoveSet={async (group) => {
              if (await store().moveGroupToFolder(group.id, null)) {
                toastSuccess(t('vocab.folders.unfiledSuccess', group.name));
              }
            }}
            onAddSet={() => setDialog({ kind: 'addSet', folder: openFolder })}
            onRename={() => setDialog({ kind: 'folder', folder: openFolder })}
            onDelete={() => askDelete({ kind: 'deleteFolder', folder: openFolder })}
          />
        </div>
      )}

      {dialog?.kind === 'word' && <WordForm item={null} onClose={close} />}
      {dialog?.kind === 'group' && (
        <NameDialog
          kind="group"
          group={dialog.group}
          onSave={async (name) =>
            (dialog.group
              ? await store().renameGroup(dialog.group.id, name)
              : await store().createGroup(name)) !== null
          }
          onClose={close}
        />
      )}
      {dialog?.kind === 'folder' && (
        <NameDialog
          kind="folder"
          folder={dialog.folder}
          onSave={async (name) =>
            (dialog.folder
              ? await store().renameFolder(dialog.folder.id, name)
              : await store().createFolder(name)) !== null
          }
          onClose={close}
        />
      )}
      {dialog?.kind === 'createAndAdd' && (
        <NameDialog
          kind="group"
          group={null}
          customTitle={t.count('vocab.bulk.createAndAddTitle', selection.size, selection.size)}
          customHint={t.count('vocab.bulk.createAndAddDesc', selection.size, selection.size)}
          confirmLabel={t('vocab.bulk.add')}
          onSave={async (name) => {
            const group = await store().createGroup(name);
            if (!group) return false;
            void addSelectionTo(group);
            return true;
          }}
          onClose={close}
        />
      )}
      {dialog?.kind === 'addSet' && (
        <AddSetDialog
          folder={dialog.folder}
          candidates={groups.filter((g) => g.folderId !== dialog.folder.id)}
          onCreate={async (name) => {
            const group = await store().createGroup(name);
            if (!group) return false;
            if (await store().moveGroupToFolder(group.id, dialog.folder.id)) return true;
            // The folder is gone or refused the set: take the new, still empty set back, so the
            // failure leaves nothing behind and the name stays free for another try.
            await store().deleteGroup(group.id);
            return false;
          }}
          onAttach={async (groupId) => {
            const group = groups.find((g) => g.id === groupId);
            if (!group || !(await store().moveGroupToFolder(groupId, dialog.folder.id))) {
              return false;
            }
            toastSuccess(t('vocab.folders.movedSuccess', group.name, dialog.folder.name));
            return true;
          }}
          onClose={close}
        />
      )}
      <ConfirmDialog
        open={dialog?.kind === 'deleteGroup'}
        title={
          dialog?.kind === 'deleteGroup' ? t('vocab.groups.deleteConfirm', dialog.group.name) : ''
        }
        detail={t('vocab.groups.deleteDetail')}
        busy={acting}
        onCancel={close}
        onConfirm={() => {
          if (dialog?.kind !== 'deleteGroup') return;
          void confirmDelete(dialog, async () => {
            if (await store().deleteGroup(dialog.group.id)) setScope('all');
          });
        }}
      />
      <ConfirmDialog
        open={dialog?.kind === 'deleteFolder'}
        title={
          dialog?.kind === 'deleteFolder'
            ? t('vocab.folders.deleteConfirm', dialog.folder.name)
            : ''
        }
        detail={t('vocab.folders.deleteDetail')}
        busy={acting}
        onCancel={close}
        onConfirm={() => {
          if (dialog?.kind !== 'deleteFolder') return;
          void confirmDelete(dialog, async () => {
            const wasOpen =
              ui().vocabSubView === 'folder' && ui().vocabFolderId === dialog.folder.id;
            if ((await store().deleteFolder(dialog.folder.id)) && wasOpen) {
              ui().setVocabSubView('folders');
            }
          });
        }}
      />
      <ConfirmDialog
        open={dialog?.kind === 'deleteSelection'}
        title={t.count('vocab.bulk.deleteTitle', selection.size, selection.size)}
        detail={t('vocab.bulk.deleteDetail')}
        onCancel={close}
        onConfirm={async () => {
          const ids = selected;
          close();
          clearSelection();
          const deleted = await store().removeMany(ids);
          if (deleted > 0) toastSuccess(t.count('vocab.bulk.deleted', deleted, deleted));
        }}
      />
    </section>
  );
}

import { memo, useCallback, useEffect, useRef, useState } from 'react';
import { Copy, FileText, Headphones, MoreHorizontal, Star, Trash2 } from 'lucide-react';
import {
  Button,
  ConfirmDialog,
  EmptyState,
  Field,
  Input,
  Modal,
  Select,
  Spinner,
  cx,
  focusAfterRemoval,
  formatNumber,
  relativeTime,
  useDebounced,
} from '../kit';
import { useT, type Lookup } from '../i18n';
import { notesStore } from '../stores/notesStore';
import { uiStore } from '../stores/uiStore';
import { clipNoteTitle, type NoteListSort, type NoteSummary } from './notesApi';
import './notes.css';

const SORTS: readonly NoteListSort[] = ['recentlyModified', 'recentlyCreated', 'title'];

/** A note's title as shown: "Untitled note" when it has no visible character. */
export function displayTitle(title: string, t: Lookup): string {
  return title.trim() === '' ? t('notes.untitled') : title;
}

// A row draws again only when its note or its being open changes: a list of thousands of notes
// would otherwise be drawn whole at every save of the open note.
const NoteRow = memo(function NoteRow({
  note,
  active,
  onMore,
}: {
  note: NoteSummary;
  active: boolean;
  onMore: (note: NoteSummary, button: HTMLElement) => void;
}) {
  const t = useT();
  const title = displayTitle(note.title, t);
  const when = relativeTime(note.updatedAt);
  const meta =
    note.wordCount > 0
      ? `${when} \u00b7 ${formatNumber(note.wordCount)} ${t.count('editor.words', note.wordCount)}`
      : when;
  return (
    <li className="notelist__row" data-active={active ? 'true' : 'false'}>
      <button
        type="button"
        className="notelist__open"
        aria-current={active ? 'true' : undefined}
        onClick={() => {
          void notesStore.getState().open(note.id);
          uiStore.getState().go('editor');
        }}
      >
        <span className="notelist__icon" aria-hidden="true">
          {note.isListening ? <Headphones size={15} /> : <FileText size={15} />}
        </span>
        <span className="notelist__text">
          <span className="notelist__title">
            <span className="notelist__name">{title}</span>
            {note.isFavorite && (
              <Star className="notelist__star" size={12} aria-label={t('vocab.favorite')} />
            )}
          </span>
          <span className="notelist__meta">{meta}</span>
          {note.excerpt !== '' && <span className="notelist__excerpt">{note.excerpt}</span>}
        </span>
      </button>
      <button
        type="button"
        className="notelist__more icon-btn icon-btn--sm btn--ghost"
        aria-label={`${title} \u2014 ${t('common.edit')}`}
        title={t('common.edit')}
        onClick={(e) => onMore(note, e.currentTarget)}
      >
        <MoreHorizontal size={15} aria-hidden="true" />
      </button>
    </li>
  );
});

function NoteActions({
  note,
  opener,
  onClose,
}: {
  note: NoteSummary;
  opener: HTMLElement | null;
  onClose: () => void;
}) {
  const t = useT();
  const [name, setName] = useState(note.title);
  const [confirming, setConfirming] = useState(false);
  const field = useRef<HTMLInputElement>(null);
  const title = displayTitle(note.title, t);

  useEffect(() => {
    // The dialog focuses its first control; the rename field takes the focus after it.
    const timer = setTimeout(() => field.current?.focus(), 0);
    return () => clearTimeout(timer);
  }, []);

  const store = notesStore.getState();
  const apply = () => {
    if (name.trim() !== note.title) void store.rename(note.id, name);
    onClose();
  };
  const act = (run: () => Promise<unknown>) => () => {
    void run();
    onClose();
  };

  if (confirming) {
    return (
      <ConfirmDialog
        open
        title={t('notes.deleteConfirm')}
        detail={t('notes.deleteDetail')}
        onConfirm={act(() => {
          const removed = store.remove(note.id);
          // The row's button the focus returns to goes with the row.
          focusAfterRemoval(opener, removed);
          return removed;
        })}
        onCancel={onClose}
      />
    );
  }
  return (
    <Modal
      open
      size="sm"
      title={title}
      onClose={onClose}
      footer={
        <>
          <Button onClick={onClose}>{t('common.cancel')}</Button>
          <Button variant="primary" onClick={apply}>
            {t('common.save')}
          </Button>
        </>
      }
    >
      <Field label={t('notes.rename')}>
        {({ id }) => (
          <input
            id={id}
            ref={field}
            className="input"
            value={name}
            placeholder={t('notes.untitled')}
            // Clipped by character here: a maxLength would count UTF-16 units.
            onChange={(e) => setName(clipNoteTitle(e.target.value))}
            onKeyDown={(e) => {
              if (e.key === 'Enter') {
                e.preventDefault();
                apply();
              }
            }}
          />
        )}
      </Field>
      <div className="notelist__actions">
        <Button
          variant="ghost"
          icon={<Star size={15} />}
          onClick={act(() => store.toggleFavorite(note.id))}
        >
          {note.isFavorite ? t('common.removeFavorite') : t('common.addFavorite')}
        </Button>
        <Button
          variant="ghost"
          icon={<Headphones size={15} />}
          aria-pressed={note.isListening}
          onClick={act(() => store.setListening(note.id, !note.isListening))}
        >
          {t('notes.listeningMode')}
        </Button>
        <Button
          variant="ghost"
          icon={<Copy size={15} />}
          onClick={act(() => store.duplicate(note.id))}
        >
          {t('notes.duplicate')}
        </Button>
        <Button
          variant="ghost"
          className="notelist__delete"
          icon={<Trash2 size={15} />}
          onClick={() => setConfirming(true)}
        >
          {t('notes.delete')}
        </Button>
      </div>
    </Modal>
  );
}

/** The sidebar's notes: search, sort and one row per note with its actions. */
export function NoteList() {
  const t = useT();
  const notes = notesStore((s) => s.notes);
  const loading = notesStore((s) => s.listLoading);
  const more = notesStore((s) => s.listMore);
  const activeId = notesStore((s) => s.current?.id ?? null);
  const [sort, setSort] = useState<NoteListSort>(
    () => notesStore.getState().listQuery.sort ?? 'recentlyModified',
  );
  const [search, setSearch] = useState('');
  const settled = useDebounced(search, 220);
  // The note whose actions are open, and the row's button that opened them.
  const [editing, setEditing] = useState<{ note: NoteSummary; opener: HTMLElement } | null>(null);
  const openActions = useCallback(
    (note: NoteSummary, opener: HTMLElement) => setEditing({ note, opener }),
    [setEditing],
  );

  useEffect(() => {
    const query = settled.trim();
    void notesStore.getState().setListQuery(query === '' ? { sort } : { sort, query });
  }, [settled, sort]);

  const searching = settled.trim() !== '';
  return (
    <section className="notelist" aria-label={t('notes.title')}>
      <div className="notelist__tools">
        <Input
          type="search"
          className="notelist__search"
          value={search}
          placeholder={t('notes.searchPlaceholder')}
          aria-label={t('notes.searchPlaceholder')}
          onValueChange={setSearch}
        />
        <Select
          className="notelist__sort"
          value={sort}
          aria-label={t('vocab.sortLabel')}
          options={SORTS.map((value) => ({ value, label: t(`notes.sort.${value}`) }))}
          onValueChange={setSort}
        />
      </div>
      {notes.length === 0 ? (
        loading ? (
          <div className="notelist__loading">
            <Spinner label={t('common.loading')} />
          </div>
        ) : (
          <EmptyState
            compact
            icon={<FileText size={18} />}
            title={searching ? t('notes.noMatches') : t('notes.empty')}
            message={searching ? t('notes.noMatchesHint') : t('notes.emptyHint')}
          />
        )
      ) : (
        <ul className={cx('notelist__rows', 'scroll-y')}>
          {notes.map((note) => (
            <NoteRow key={note.id} note={note} active={note.id === activeId} onMore={openActions} />
          ))}
          {more && (
            <li className="notelist__load">
              <Button
                size="sm"
                loading={loading}
                onClick={() => void notesStore.getState().loadMore()}
              >
                {t('vocab.loadMore')}
              </Button>
            </li>
          )}
        </ul>
      )}
      {editing && (
        <NoteActions
          key={editing.note.id}
          note={editing.note}
          opener={editing.opener}
          onClose={() => setEditing(null)}
        />
      )}
    </section>
  );
}

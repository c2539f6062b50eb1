import {
  memo,
  useCallback,
  useLayoutEffect,
  useRef,
  useState,
  type ReactNode,
  type UIEvent,
} from 'react';
import { BookOpen, Heart, SearchX, Star } from 'lucide-react';
import { useT } from '../i18n';
import { Badge, EmptyState, IconButton, Spinner, truncateAtWord } from '../kit';
import { uiStore } from '../stores/uiStore';
import { vocabularyStore } from '../stores/vocabularyStore';
import { AudioButton } from '../dictionary/WordHead';
import type { VocabularyItem } from './vocabularyApi';
import { isImportant, STATUS_TONES, statusLabelKey } from './vocabularyLists';

export interface WordGridProps {
  items: VocabularyItem[];
  loading: boolean;
  filtered: boolean;
  selectedIds: ReadonlySet<string>;
  onSelect: (id: string, checked: boolean) => void;
  onAdd: () => void;
  onClearFilters: () => void;
  /** Drawn after the last row, inside the scrolling area (the "Load more" button). */
  footer?: ReactNode;
}

export const CARD_MIN_WIDTH = 290;
/** A card's height at the default text size; the style sheet's height grows with the text. */
export const CARD_HEIGHT = 176;
const GAP = 12;
const OVERSCAN = 2;
// What is drawn before the scroller has been measured (and in a test without layout).
const UNMEASURED = { width: CARD_MIN_WIDTH, height: (CARD_HEIGHT + GAP) * 8, card: CARD_HEIGHT };

/** How many cards fit side by side in `width`. */
export const columnsFor = (width: number) =>
  Math.max(1, Math.floor((width + GAP) / (CARD_MIN_WIDTH + GAP)));

/**
 * The grid of word cards. Only the rows in view (and a few around them) are in the document, so
 * scrolling stays smooth with thousands of loaded words.
 */
export function WordGrid({
  items,
  loading,
  filtered,
  selectedIds,
  onSelect,
  onAdd,
  onClearFilters,
  footer,
}: WordGridProps) {
  const t = useT();
  const scroller = useRef<HTMLDivElement>(null);
  const sizer = useRef<HTMLDivElement>(null);
  const [size, setSize] = useState(UNMEASURED);
  const [firstRow, setFirstRow] = useState(0);
  const empty = items.length === 0;
  const activeId = uiStore((s) => (s.panel?.kind === 'word' ? s.panel.id : null));

  useLayoutEffect(() => {
    const element = scroller.current;
    if (!element || typeof ResizeObserver === 'undefined') return;
    const measure = () => {
      if (element.clientWidth > 0) {
        // The rows are placed by hand, so they take the cards' height as the text size makes it.
        const card = sizer.current?.getBoundingClientRect().height || CARD_HEIGHT;
        setSize({ width: element.clientWidth, height: element.clientHeight, card });
        setFirstRow(Math.floor(element.scrollTop / (card + GAP)));
      }
    };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    if (sizer.current) observer.observe(sizer.current);
    return () => observer.disconnect();
  }, [empty]);

  const rowHeight = size.card + GAP;
  const onScroll = useCallback(
    (e: UIEvent<HTMLDivElement>) => {
      setFirstRow(Math.floor(e.currentTarget.scrollTop / rowHeight));
    },
    [rowHeight],
  );

  if (items.length === 0) {
    if (loading) {
      return (
        <div className="screen__loading">
          <Spinner label={t('common.loading')} />
        </div>
      );
    }
    return filtered ? (
      <EmptyState
        icon={<SearchX size={20} />}
        title={t('vocab.noMatches')}
        message={t('vocab.noMatchesHint')}
        action={{ label: t('vocab.clearFilters'), run: onClearFilters }}
      />
    ) : (
      <EmptyState
        icon={<BookOpen size={20} />}
        title={t('vocab.empty')}
        message={t('vocab.emptyHint')}
        action={{ label: t('vocab.add'), run: onAdd }}
      />
    );
  }

  const columns = columnsFor(size.width);
  const rowCount = Math.ceil(items.length / columns);
  const shownRows = Math.ceil(size.height / rowHeight) + 1;
  const from = Math.max(0, Math.min(firstRow, rowCount - 1) - OVERSCAN);
  const to = Math.min(rowCount, firstRow + shownRows + OVERSCAN);
  const rows: ReactNode[] = [];
  for (let row = from; row < to; row++) {
    const cards = items.slice(row * columns, (row + 1) * columns);
    rows.push(
      <div
        key={row}
        className="word-grid__row"
        role="presentation"
        style={{
          transform: `translateY(${row * rowHeight}px)`,
          gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))`,
        }}
      >
        {cards.map((item) => (
          <WordCard
            key={item.id}
            item={item}
            checked={selectedIds.has(item.id)}
            active={item.id === activeId}
            onSelect={onSelect}
          />
        ))}
      </div>,
    );
  }

  return (
    <div
      ref={scroller}
      className="word-grid scroll-y"
      aria-busy={loading || undefined}
      data-selecting={selectedIds.size > 0 ? 'true' : undefined}
      onScroll={onScroll}
    >
      <div ref={sizer} className="word-grid__sizer" aria-hidden="true" />
      <div
        className="word-grid__canvas"
        role="list"
        style={{ height: rowCount * rowHeight - GAP }}
        data-rows={rowCount}
      >
        {rows}
      </div>
      {footer}
    </div>
  );
}

interface WordCardProps {
  item: VocabularyItem;
  checked: boolean;
  active: boolean;
  onSelect: (id: string, checked: boolean) => void;
}

const WordCard = memo(function WordCard({ item, checked, active, onSelect }: WordCardProps) {
  const t = useT();
  const important = isImportant(item);
  const starred = item.tags.filter((tag) => tag.name.toLocaleLowerCase() === 'important');
  const dotted = item.tags.filter((tag) => tag.name.toLocaleLowerCase() !== 'important');
  return (
    <article
      className="word-card"
      role="listitem"
      aria-label={item.word}
      data-active={active ? 'true' : undefined}
      data-checked={checked ? 'true' : undefined}
    >
      <input
        type="checkbox"
        className="word-card__check"
        aria-label={t('vocab.bulk.selectWord', item.word)}
        checked={checked}
        onChange={(e) => onSelect(item.id, e.target.checked)}
      />
      <button
        type="button"
        className="word-card__body"
        onClick={() => uiStore.getState().showWord(item.id)}
      >
        <span className="word-card__head">
          <span className="word-card__word">{item.word}</span>
          {item.partOfSpeech && <span className="word-card__pos">{item.partOfSpeech}</span>}
        </span>
        {item.translation && <span className="word-card__translation">{item.translation}</span>}
        {item.definition && (
          <span className="word-card__definition">{truncateAtWord(item.definition, 110)}</span>
        )}
        <span className="word-card__foot">
          {item.groups.length > 0 && (
            <span className="word-card__groups">
              {item.groups.map((group) => (
                <span
                  key={group.id}
                  className="chip chip--static word-card__group"
                  title={t('vocab.groups.groupName', group.name)}
                >
                  {group.name}
                </span>
              ))}
            </span>
          )}
          {starred.map((tag) => (
            <span key={tag.id} className="chip chip--static word-card__star">
              <Star size={10} aria-hidden="true" />
              {tag.name}
            </span>
          ))}
          {dotted.length > 0 && (
            <span className="word-card__dots">
              {dotted.map((tag) => (
                <span
                  key={tag.id}
                  className="word-card__dot"
                  title={tag.name}
                  style={{ background: tag.color || undefined }}
                />
              ))}
            </span>
          )}
          <Badge tone={STATUS_TONES[item.status]}>{t(statusLabelKey(item.status))}</Badge>
        </span>
      </button>
      <div className="word-card__actions">
        <AudioButton url={item.audioUrl} />
        <IconButton
          size="sm"
          label={t(important ? 'vocab.tags.removeImportant' : 'vocab.tags.markImportant')}
          icon={<Star size={14} fill={important ? 'currentColor' : 'none'} />}
          active={important}
          onClick={() => void vocabularyStore.getState().toggleTag(item.id, 'Important')}
        />
        <IconButton
          size="sm"
          label={t(item.isFavorite ? 'common.removeFavorite' : 'common.addFavorite')}
          icon={<Heart size={14} fill={item.isFavorite ? 'currentColor' : 'none'} />}
          active={item.isFavorite}
          onClick={() => void vocabularyStore.getState().toggleFavorite(item.id)}
        />
      </div>
    </article>
  );
});

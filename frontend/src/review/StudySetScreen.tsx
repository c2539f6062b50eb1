import {
  useCallback,
  useEffect,
  useMemo,
  useRef,
  useState,
  type MouseEvent,
  type PointerEvent,
  type ReactNode,
} from 'react';
import {
  ArrowLeft,
  BookOpen,
  ChevronLeft,
  ChevronRight,
  Layers,
  Maximize2,
  Puzzle,
  Rocket,
  Star,
  ClipboardCheck,
  X,
} from 'lucide-react';
import { AudioButton, CefrBadge } from '../dictionary/WordHead';
import { useT } from '../i18n';
import { EmptyState, IconButton, Modal, Spinner, cx, formatNumber } from '../kit';
import { toAppError, type AppError } from '../shell/appError';
import { flipFavorite } from '../stores/favoriteFlip';
import { toastError } from '../stores/toastStore';
import { uiStore } from '../stores/uiStore';
import { followingWordChanges, onWordChange, vocabularyStore } from '../stores/vocabularyStore';
import type { VocabularyItem } from '../vocabulary/vocabularyApi';
import { BlastGame } from './BlastGame';
import { FlashcardsGame } from './FlashcardsGame';
import { FlipCard } from './FlipCard';
import { LearnGame } from './LearnGame';
import { MatchGame } from './MatchGame';
import type { GameProps } from './PlayFrame';
import { useStepPress } from './stepPress';
import { TestGame } from './TestGame';
import {
  audioOf,
  exampleOf,
  followWordChange,
  levelOf,
  loadAllPages,
  loadStudyReadyWords,
  meaningOf,
  pronunciationOf,
  type StudyWords,
} from './studyWords';
import './study.css';

export interface StudyWordsState {
  words: VocabularyItem[];
  loading: boolean;
  error: AppError | null;
  dueOnly: boolean;
  reload(): void;
  toggleFavorite(id: string): Promise<void>;
}

/** The words of a deck, the given preset, or else the study-ready words. */
export function useStudyWords(groupId: string | null, preset: StudyWords | null): StudyWordsState {
  const [loaded, setLoaded] = useState<StudyWords & { key: string | null }>({
    words: [],
    dueOnly: true,
    key: null,
  });
  const [error, setError] = useState<AppError | null>(null);
  const [reloads, setReloads] = useState(0);
  const key = `${groupId ?? ''}#${reloads}`;

  useEffect(() => {
    if (preset) return;
    // A load that lands after a newer one began is dropped.
    let current = true;
    const load = followingWordChanges<StudyWords>(
      () =>
        groupId
          ? loadAllPages({ groupId, sort: 'recentlyAdded' }).then((words) => ({
              words,
              dueOnly: true,
            }))
          : loadStudyReadyWords(),
      (result, change) => {
        const words = followWordChange(result.words, change);
        return words === result.words ? result : { ...result, words };
      },
    );
    load.then(
      (result) => {
        if (!current) return;
        setLoaded({ ...result, key });
        setError(null);
      },
      (err: unknown) => {
        if (!current) return;
        const appError = toAppError(err);
        // A failed load keeps the words shown before it.
        setLoaded((before) => ({ ...before, key }));
        setError(appError);
        toastError(appError, 'load');
      },
    );
    return () => {
      current = false;
    };
  }, [groupId, preset, key]);
  const loading = preset == null && loaded.key !== key;

  // Words deleted or saved anew elsewhere in this tab (the word panel, a star) follow here in
  // place, so the learner keeps the set and its place instead of waiting for a reload.
  useEffect(
    () =>
      onWordChange((change) =>
        setLoaded((before) => {
          const words = followWordChange(before.words, change);
          return words === before.words ? before : { ...before, words };
        }),
      ),
    [],
  );

  // A preset follows the store's session; a favourite toggled here shows at once, but only over
  // the copy it replaced, so any later copy of the word wins.
  const [starred, setStarred] = useState<
    Record<string, { over: VocabularyItem; item: VocabularyItem }>
  >({});
  const base = preset ?? loaded;
  const words = useMemo(
    () =>
      base.words.map((word) => {
        const mine = starred[word.id];
        return mine && mine.over === word ? mine.item : word;
      }),
    [base.words, starred],
  );

  const toggleFavorite = useCallback(
    async (id: string) => {
      const current = words.find((word) => word.id === id);
      if (!current) return;
      const shown = base.words.find((word) => word.id === id);
      const item = await flipFavorite(id, current.isFavorite, (isFavorite) =>
        vocabularyStore.getState().update(id, { isFavorite }),
      );
      if (item && shown) setStarred((map) => ({ ...map, [item.id]: { over: shown, item } }));
    },
    [words, base.words],
  );

  return {
    words,
    loading: preset ? false : loading,
    error: preset ? null : error,
    dueOnly: base.dueOnly,
    reload: () => setReloads((n) => n + 1),
    toggleFavorite,
  };
}

export type GameId = 'flashcards' | 'learn' | 'test' | 'match' | 'blast';

const GAMES: Array<{ id: GameId; icon: ReactNode; Game: (props: GameProps) => ReactNode }> = [
  { id: 'flashcards', icon: <Layers size={20} />, Game: FlashcardsGame },
  { id: 'learn', icon: <BookOpen size={20} />, Game: LearnGame },
  { id: 'test', icon: <ClipboardCheck size={20} />, Game: TestGame },
  { id: 'match', icon: <Puzzle size={20} />, Game: MatchGame },
  { id: 'blast', icon: <Rocket size={20} />, Game: BlastGame },
];

/** The screen of the views "review" and "study": one set of words, its cards and its games. */
export function StudySetScreen() {
  // The content area clips; the screen, its games and their results scroll here.
  return (
    <div className="study-scroll scroll-y">
      <StudySet />
    </div>
  );
}

function StudySet() {
  const t = useT();
  const view = uiStore((s) => s.view);
  const studySetId = uiStore((s) => (s.view === 'study' ? s.studySetId : null));
  const groups = vocabularyStore((s) => s.groups);
  const groupsLoading = vocabularyStore((s) => s.groupsLoading);
  const folders = vocabularyStore((s) => s.folders);
  const session = vocabularyStore((s) => s.session);
  const [game, setGame] = useState<{ id: GameId; set: string | null } | null>(null);

  useEffect(() => {
    if (vocabularyStore.getState().groups.length === 0)
      void vocabularyStore.getState().loadGroups();
  }, []);

  const planned = !studySetId && session && session.scope?.kind !== 'allDue' ? session : null;
  const preset = useMemo<StudyWords | null>(
    () => (planned ? { words: planned.items, dueOnly: planned.mode === 'scheduled' } : null),
    [planned],
  );
  const study = useStudyWords(studySetId, preset);
  const terms = useMemo(() => study.words.filter((word) => meaningOf(word) != null), [study.words]);
  const group = studySetId ? groups.find((entry) => entry.id === studySetId) : undefined;

  // A game belongs to the set it was opened on.
  const chosen = game && game.set === studySetId ? game.id : null;
  if (chosen) {
    const { Game } = GAMES.find((entry) => entry.id === chosen)!;
    return (
      <div className="study-screen study-screen--game">
        <Game terms={terms} onExit={() => setGame(null)} />
      </div>
    );
  }

  const inStudy = view === 'study';
  if (inStudy && !group) {
    if (groupsLoading || study.loading) {
      return (
        <div className="study-screen study-screen--center">
          <Spinner size={24} />
        </div>
      );
    }
    return (
      <div className="study-screen study-screen--center">
        <EmptyState
          title={t('study.missing')}
          message={t('study.missingHint')}
          action={{ label: t('study.back'), run: () => uiStore.getState().openDecks() }}
        />
      </div>
    );
  }

  const title = planned?.scopeLabel || group?.name || t('review.sessionTitle');
  const folderName = group?.folderId
    ? folders.find((folder) => folder.id === group.folderId)?.name
    : undefined;
  const owner = inStudy ? (folderName ?? t('study.library')) : t('study.library');
  const count = group?.stats.wordCount ?? study.words.length;

  return (
    <div className="study-screen">
      <header className="study-head">
        <button
          type="button"
          className="study-back"
          onClick={() =>
            inStudy ? uiStore.getState().openDecks() : uiStore.getState().go('dashboard')
          }
        >
          <ArrowLeft size={14} />
          {inStudy ? t('study.back') : t('study.backToDashboard')}
        </button>
        <h1 className="study-title">{title}</h1>
        <div className="study-meta">
          <span>{owner}</span>
          <span>{t.count('study.terms', count, formatNumber(count))}</span>
          {!inStudy && study.words.length > 0 && (
            <span className="study-pill" data-testid="study-badge">
              {study.dueOnly
                ? t.count('review.queueCount', study.words.length, formatNumber(study.words.length))
                : t('review.practiceBadge')}
            </span>
          )}
          {inStudy && group && group.stats.dueCount > 0 && (
            <span className="study-pill">
              {formatNumber(group.stats.dueCount)} {t('vocab.groups.dueToReview')}
            </span>
          )}
        </div>
      </header>

      {study.words.length === 0 ? (
        study.loading ? (
          <div className="study-screen--center">
            <Spinner size={24} />
          </div>
        ) : inStudy ? (
          <EmptyState title={t('study.empty')} message={t('study.emptyHint')} />
        ) : (
          <EmptyState
            title={t('review.noWords')}
            message={t('review.noWordsHint')}
            action={{
              label: t('vocab.title'),
              run: () => uiStore.getState().openVocabulary('all'),
            }}
          />
        )
      ) : (
        <>
          <SetPreview words={study.words} />
          <nav className="study-games" aria-label={t('study.title')}>
            {GAMES.map(({ id, icon }) => (
              <button
                key={id}
                type="button"
                className="study-game"
                onClick={() => setGame({ id, set: studySetId })}
              >
                <span className="study-game__icon" aria-hidden="true">
                  {icon}
                </span>
                <span className="study-game__name">{t(`study.mode.${id}`)}</span>
                <span className="study-game__desc">{t(`study.mode.${id}.desc`)}</span>
              </button>
            ))}
          </nav>
          <SetWordList words={study.words} onToggleFavorite={study.toggleFavorite} />
        </>
      )}
    </div>
  );
}

/** Keys typed into a field, or already handled, are not ours. */
export function keyIsForeign(event: KeyboardEvent, inputsToo = true): boolean {
  if (event.defaultPrevented) return true;
  const target = event.target as HTMLElement | null;
  if (!target || !target.tagName) return false;
  if (target.isContentEditable || target.tagName === 'TEXTAREA') return true;
  return inputsToo && (target.tagName === 'INPUT' || target.tagName === 'SELECT');
}

export const DRAG_THRESHOLD_PX = 48;

/** Rows of the word list and dots of the carousel drawn at once; the rest follow in chunks. */
export const FIRST_ROWS = 40;
export const ROWS_PER_CHUNK = 100;
export const FIRST_DOTS = 200;
export const DOTS_PER_CHUNK = 400;

/** Runs `callback` once the page is idle (or soon on a busy one); returns what cancels it. */
function whenIdle(callback: () => void): () => void {
  if (typeof requestIdleCallback === 'function') {
    const id = requestIdleCallback(callback, { timeout: 200 });
    return () => cancelIdleCallback(id);
  }
  const id = setTimeout(callback, 0);
  return () => clearTimeout(id);
}

/** Tells one set of words from another; a favourite toggled keeps the same set. */
function setKeyOf(words: VocabularyItem[]): string {
  return `${words.length}:${words[0]?.id ?? ''}:${words[words.length - 1]?.id ?? ''}`;
}

/**
 * How many of `words` to draw: `first` at once, then `step` more whenever the page is idle. Drawing
 * a set of 2,000 words in one go froze the screen for over a second; a new set starts over.
 */
function useDrawnCount(words: VocabularyItem[], first: number, step: number): number {
  const key = setKeyOf(words);
  const [drawn, setDrawn] = useState({ key, count: first });
  let count = drawn.count;
  if (drawn.key !== key) {
    count = first;
    setDrawn({ key, count });
  }
  const total = words.length;
  useEffect(() => {
    if (count >= total) return;
    return whenIdle(() =>
      setDrawn((before) =>
        before.key === key ? { key, count: Math.max(before.count, count) + step } : before,
      ),
    );
  }, [key, count, total, step]);
  return Math.min(count, total);
}

/** One card at a time over all words, with arrows, dots, drags and a full-screen view. */
export function SetPreview({ words }: { words: VocabularyItem[] }) {
  const t = useT();
  const [position, setPosition] = useState(0);
  const [flipped, setFlipped] = useState(false);
  const [fullscreen, setFullscreen] = useState(false);
  const at = position < words.length ? position : 0;
  const dragFrom = useRef<number | null>(null);
  const dragged = useRef(false);
  const dotsRef = useRef<HTMLDivElement>(null);
  const total = words.length;
  // A double press on an arrow moves one card, not past one the learner never saw.
  const pressedHere = useStepPress(at);
  // The current card's dot is always drawn, even before the chunks reach it.
  const dots = Math.max(useDrawnCount(words, FIRST_DOTS, DOTS_PER_CHUNK), at + 1);

  // A large set has more dots than the strip shows at once: the strip scrolls to keep the current
  // word's dot in sight (the strip only, never the page). Only the current dot is a stop of the
  // Tab key, so that a set of 2,000 words is not 2,000 stops; the focus follows it in the strip.
  useEffect(() => {
    const strip = dotsRef.current;
    const dot = strip?.children[at] as HTMLElement | undefined;
    if (!strip || !dot) return;
    if (strip.contains(document.activeElement) && document.activeElement !== dot) {
      dot.focus({ preventScroll: true });
    }
    const top = dot.offsetTop - strip.clientTop;
    if (top < strip.scrollTop) strip.scrollTop = top;
    else if (top + dot.offsetHeight > strip.scrollTop + strip.clientHeight) {
      strip.scrollTop = top + dot.offsetHeight - strip.clientHeight;
    }
  }, [at]);

  const moveTo = useCallback(
    (next: number) => {
      if (total === 0) return;
      setPosition(((next % total) + total) % total);
      setFlipped(false);
    },
    [total],
  );

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'ArrowLeft' && event.key !== 'ArrowRight') return;
      if (keyIsForeign(event)) return;
      if (total < 2 && !fullscreen) return;
      event.preventDefault();
      moveTo(at + (event.key === 'ArrowRight' ? 1 : -1));
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [at, total, fullscreen, moveTo]);

  const word = words[at];
  if (!word) return null;

  const dragProps = {
    onPointerDown: (event: PointerEvent) => {
      dragFrom.current = event.clientX;
      dragged.current = false;
    },
    onPointerUp: (event: PointerEvent) => {
      const from = dragFrom.current;
      dragFrom.current = null;
      if (from == null) return;
      const dx = event.clientX - from;
      if (Math.abs(dx) < DRAG_THRESHOLD_PX) return;
      dragged.current = true;
      moveTo(at + (dx < 0 ? 1 : -1));
    },
    onClickCapture: (event: MouseEvent) => {
      // The click that ends a drag must not flip the new card.
      if (dragged.current) {
        dragged.current = false;
        event.stopPropagation();
      }
    },
  };

  const arrows = (
    <>
      <IconButton
        label={t('study.previousCard')}
        icon={<ChevronLeft size={18} />}
        disabled={total < 2}
        onClick={(event) => pressedHere(event) && moveTo(at - 1)}
      />
      <IconButton
        label={t('study.nextCard')}
        icon={<ChevronRight size={18} />}
        disabled={total < 2}
        onClick={(event) => pressedHere(event) && moveTo(at + 1)}
      />
    </>
  );

  return (
    <section className="set-preview">
      <div className="set-preview__stage" data-testid="set-preview-stage" {...dragProps}>
        <FlipCard
          word={word}
          flipped={flipped}
          onFlip={() => setFlipped((value) => !value)}
          action={
            <IconButton
              size="sm"
              label={t('study.fullscreen')}
              icon={<Maximize2 size={14} />}
              onClick={(event) => {
                event.stopPropagation();
                setFullscreen(true);
              }}
            />
          }
        />
      </div>
      <div className="set-preview__controls">
        {arrows}
        <div className="set-preview__dots" ref={dotsRef}>
          {words.slice(0, dots).map((entry, i) => (
            <button
              key={entry.id}
              type="button"
              className={cx('set-preview__dot', i === at && 'is-current')}
              aria-label={t('study.cardOf', i + 1, total)}
              aria-current={i === at ? 'true' : undefined}
              tabIndex={i === at ? 0 : -1}
              onClick={() => moveTo(i)}
            />
          ))}
        </div>
      </div>
      <p className="study-hint">{`${t('study.previewHint')} · ← →`}</p>
      <Modal
        open={fullscreen}
        size="lg"
        title={t('study.cardOf', at + 1, total)}
        onClose={() => setFullscreen(false)}
      >
        <div className="set-preview__full" {...dragProps}>
          <FlipCard
            large
            word={word}
            flipped={flipped}
            onFlip={() => setFlipped((value) => !value)}
            action={
              <IconButton
                size="sm"
                label={t('study.exitFullscreen')}
                icon={<X size={14} />}
                onClick={(event) => {
                  event.stopPropagation();
                  setFullscreen(false);
                }}
              />
            }
          />
          <div className="set-preview__controls">{arrows}</div>
        </div>
      </Modal>
    </section>
  );
}

export function SetWordList({
  words,
  onToggleFavorite,
}: {
  words: VocabularyItem[];
  onToggleFavorite(id: string): void;
}) {
  const t = useT();
  const drawn = useDrawnCount(words, FIRST_ROWS, ROWS_PER_CHUNK);
  return (
    <section className="set-words">
      <h2 className="set-words__title">{t('study.wordList')}</h2>
      <p className="study-hint">{t('study.wordListHint')}</p>
      <ol className="set-words__list">
        {words.slice(0, drawn).map((word, i) => {
          const level = levelOf(word);
          const example = exampleOf(word);
          return (
            <li key={word.id} className="set-words__row">
              <span className="set-words__n">{i + 1}</span>
              <div className="set-words__main">
                <div className="set-words__line">
                  <button
                    type="button"
                    className="set-words__word"
                    onClick={() => uiStore.getState().showWord(word.id)}
                  >
                    {word.word}
                  </button>
                  {level && <CefrBadge level={level} />}
                  <AudioButton url={audioOf(word)} />
                  {pronunciationOf(word) && (
                    <span className="set-words__phonetic">{pronunciationOf(word)}</span>
                  )}
                </div>
                {meaningOf(word) && <div className="set-words__meaning">{meaningOf(word)}</div>}
                {example && <div className="set-words__example">{example}</div>}
              </div>
              <IconButton
                label={word.isFavorite ? t('common.removeFavorite') : t('common.addFavorite')}
                aria-pressed={word.isFavorite}
                icon={<Star size={16} fill={word.isFavorite ? 'currentColor' : 'none'} />}
                onClick={() => onToggleFavorite(word.id)}
              />
            </li>
          );
        })}
      </ol>
    </section>
  );
}

import { useEffect, useMemo, useState } from 'react';
import {
  CheckCircle2,
  CircleAlert,
  FileText,
  Pencil,
  Search,
  Star,
  Tag as TagIcon,
  Trash2,
  X,
} from 'lucide-react';
import { useT } from '../i18n';
import {
  Badge,
  Button,
  ConfirmDialog,
  ErrorNotice,
  IconButton,
  SectionTitle,
  Spinner,
  capitalize,
  cx,
  focusAfterRemoval,
  relativeTime,
  useAsync,
} from '../kit';
import { flipFavorite, flipMark } from '../stores/favoriteFlip';
import { notesStore } from '../stores/notesStore';
import { toastError } from '../stores/toastStore';
import { toAppError } from '../shell/appError';
import { uiStore } from '../stores/uiStore';
import { panelOpener } from '../frame/panelFocus';
import { onWordChange, vocabularyStore } from '../stores/vocabularyStore';
import { WordChips } from '../dictionary/DictionaryPanel';
import { CefrBadge, SenseCards, WordHead } from '../dictionary/WordHead';
import {
  getSavedWord,
  listenDictionaryEnriched,
  lookupWord,
  type DictionaryEntry,
} from '../dictionary/dictionaryApi';
import {
  MAX_SAVED_SENSES,
  cardsFromEntry,
  cardsFromItem,
  headFromEntry,
  headFromItem,
  isBlank,
  mergeCards,
  trimmedOrNull,
} from '../dictionary/wordHead';
import { WordForm } from './WordForm';
import { STATUS_TONES, statusLabelKey } from './vocabularyLists';
import type { VocabularyItem, VocabularyStatus } from './vocabularyApi';
import '../dictionary/dictionary.css';

const IMPORTANT = 'Important';

interface ShownDefinition {
  partOfSpeech: string | null;
  cefr: string | null;
  cefrEstimated: boolean;
  definition: string;
  example: string | null;
  synonyms: string[];
  antonyms: string[];
}

const union = (...lists: readonly string[][]) => [...new Set(lists.flat())];

/** The English definitions a saved word shows when it has no saved senses. */
export function savedDefinitions(
  item: VocabularyItem,
  entry: DictionaryEntry | null,
): ShownDefinition[] {
  if (!entry) {
    if (isBlank(item.definition) || !isBlank(item.translation)) return [];
    return [
      {
        partOfSpeech: trimmedOrNull(item.partOfSpeech),
        cefr: null,
        cefrEstimated: false,
        definition: (item.definition as string).trim(),
        example: trimmedOrNull(item.example),
        synonyms: [],
        antonyms: [],
      },
    ];
  }
  const shown: ShownDefinition[] = [];
  for (const meaning of entry.meanings) {
    for (const d of meaning.definitions) {
      if (shown.length === MAX_SAVED_SENSES) return shown;
      if (isBlank(d.definition)) continue;
      shown.push({
        partOfSpeech: meaning.partOfSpeech === '' ? null : meaning.partOfSpeech,
        cefr: meaning.cefr,
        cefrEstimated: meaning.cefrEstimated,
        definition: d.definition,
        example: d.example,
        synonyms: union(d.synonyms, meaning.synonyms),
        antonyms: union(d.antonyms, meaning.antonyms),
      });
    }
  }
  return shown;
}

export function SavedWordDefinitions({
  item,
  entry,
}: {
  item: VocabularyItem;
  entry: DictionaryEntry | null;
}) {
  const t = useT();
  const shown = savedDefinitions(item, entry);
  if (shown.length === 0) return null;
  const list = shown.map((d, i) => (
    <div key={i} className="saved-definition">
      {d.partOfSpeech !== null && (
        <span className="saved-definition__pos">
          {capitalize(d.partOfSpeech)}
          {d.cefr && <CefrBadge level={d.cefr} estimated={d.cefrEstimated} />}
        </span>
      )}
      <p className="saved-definition__text">{d.definition}</p>
      {d.example && (
        <p className="saved-definition__example">
          {t('vocab.field.example')}: {d.example}
        </p>
      )}
      <WordChips label={t('dict.synonyms')} words={d.synonyms} />
      <WordChips label={t('dict.antonyms')} words={d.antonyms} />
    </div>
  ));
  if (shown.length === 1) {
    return (
      <section>
        <SectionTitle>{t('vocab.field.definition')}</SectionTitle>
        {list}
      </section>
    );
  }
  return (
    <details className="meanings meanings--folded" open={entry === null}>
      <summary>{t('dict.englishDefinitions')}</summary>
      {list}
    </details>
  );
}

/** The status a word goes back to when a learned or difficult mark is taken off. */
export const statusWithoutMark = (item: Pick<VocabularyItem, 'reviewRepetitions'>) =>
  (item.reviewRepetitions > 0 ? 'learning' : 'new') as VocabularyStatus;

const EVIDENCE = [
  ['recognitionEvidence', 'vocab.evidenceRecognition', 'vocab.evidenceRecognitionHelp', '#10b981'],
  ['recallEvidence', 'vocab.evidenceRecall', 'vocab.evidenceRecallHelp', '#3b82f6'],
  ['productionEvidence', 'vocab.evidenceProduction', 'vocab.evidenceProductionHelp', '#8b5cf6'],
] as const;

const clampPercent = (value: number) =>
  Math.min(100, Math.max(0, Number.isFinite(value) ? value : 0));

export function WordPanel({ id }: { id: string }) {
  const t = useT();
  const stored = vocabularyStore((s) => s.items.find((i) => i.id === id) ?? null);
  const fetched = useAsync(() => getSavedWord(id), [id]);
  // The form starts from the stored word, read again when Edit is pressed.
  const [editing, setEditing] = useState<VocabularyItem | null>(null);
  const [opening, setOpening] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const item = stored ?? fetched.data;

  // The word deleted, in this tab or found deleted in another when changed, takes the panel with
  // it: the fetched copy would go on showing it.
  useEffect(
    () =>
      onWordChange((change) => {
        if (change.kind === 'removed' && change.ids.has(id)) uiStore.getState().closePanel();
      }),
    [id],
  );

  const need = item !== null && !item.senses.some((s) => !isBlank(s.translation));
  const word = item?.word ?? null;
  const lookup = useAsync(
    need && word !== null ? () => lookupWord(word) : null,
    [id, word, item?.updatedAt, need],
    { keepPrevious: true },
  );
  const reloadLookup = lookup.reload;
  useEffect(() => {
    if (!need || word === null) return;
    return listenDictionaryEnriched((enriched) => {
      if (enriched === word) reloadLookup();
    });
  }, [need, word, reloadLookup]);

  const entry = need ? (lookup.data?.entry ?? null) : null;
  const head = useMemo(() => {
    if (!item) return null;
    if (!entry) return headFromItem(item);
    const looked = headFromEntry(entry);
    return {
      ...looked,
      word: item.word,
      partOfSpeech: trimmedOrNull(item.partOfSpeech) ?? looked.partOfSpeech,
      verbForms: item.verbForms ?? looked.verbForms,
    };
  }, [item, entry]);
  const cards = useMemo(
    () => (item ? mergeCards(cardsFromItem(item), entry ? cardsFromEntry(entry) : []) : []),
    [item, entry],
  );

  const close = () => uiStore.getState().closePanel();

  const header = (
    <div className="panel__head">
      <span className="panel__eyebrow">{t('vocab.title')}</span>
      <IconButton size="sm" label={t('common.close')} icon={<X size={15} />} onClick={close} />
    </div>
  );

  if (!item || !head) {
    return (
      <div className="panel word-panel">
        {header}
        <div className="panel__body">
          {fetched.error && !fetched.loading ? (
            <ErrorNotice error={fetched.error} activity="load" onRetry={fetched.reload} />
          ) : (
            <div className="panel__loading" role="status">
              <Spinner size={14} />
              <span>{t('common.loading')}</span>
            </div>
          )}
        </div>
      </div>
    );
  }

  const store = vocabularyStore.getState();
  const important = item.tags.some((tag) => tag.name.toLowerCase() === 'important');
  const levelled = item.senses.find((s) => s.cefr);
  const learned = item.status === 'learned';
  const difficult = item.status === 'difficult';
  const markStatus = (mark: VocabularyStatus) =>
    flipMark(item.id, item.status, mark, statusWithoutMark(item), (status) =>
      store.update(item.id, { status }),
    );

  // The panel's copy may be older than a change made in another tab; an edit started from it
  // would save the old fields back over that change.
  const startEdit = async () => {
    if (opening) return;
    setOpening(true);
    try {
      setEditing(await getSavedWord(item.id));
    } catch (err) {
      toastError(toAppError(err), 'load');
    } finally {
      setOpening(false);
    }
  };

  const openSource = () => {
    const noteId = item.sourceNoteId;
    if (!noteId) return;
    void notesStore.getState().open(noteId);
    const ui = uiStore.getState();
    ui.go('editor');
    ui.focusWordInNote(noteId, item.word);
  };

  const remove = async () => {
    setDeleting(true);
    const removed = store.remove(item.id);
    // The card or row that opened the panel goes with the word: its neighbour takes the focus.
    focusAfterRemoval(panelOpener(), removed);
    await removed;
    setDeleting(false);
    setConfirming(false);
    if (!vocabularyStore.getState().items.some((i) => i.id === item.id)) close();
  };

  return (
    <div className="panel word-panel">
      {header}
      <div className="panel__body">
        <div className="panel__flags">
          <Badge tone={STATUS_TONES[item.status] ?? 'neutral'}>
            {t(statusLabelKey(item.status))}
          </Badge>
          {item.isFavorite && <Badge tone="accent">{t('vocab.favorite')}</Badge>}
          {important && <Badge tone="warning">Important</Badge>}
          {entry && <Badge tone="info">{t('dict.enrichedFromLookup')}</Badge>}
          {levelled?.cefr && <CefrBadge level={levelled.cefr} />}
        </div>
        <WordHead head={head} />
        <SenseCards
          cards={cards}
          baseline={{ partOfSpeech: head.partOfSpeech, countable: head.countable, cefr: head.cefr }}
        />
        {lookup.loading && cards.length === 0 && (
          <div className="panel__loading" role="status">
            <Spinner size={14} />
            <span>{t('dict.lookingUp', item.word)}</span>
          </div>
        )}
        {cards.length === 0 && !isBlank(item.translation) && (
          <p className="panel__translated">{item.translation}</p>
        )}
        {item.senses.length === 0 && <SavedWordDefinitions item={item} entry={entry} />}
        {!isBlank(item.contextSentence) && (
          <section>
            <SectionTitle>{t('vocab.field.context')}</SectionTitle>
            <blockquote className="panel__context">{item.contextSentence}</blockquote>
          </section>
        )}
        {!isBlank(item.personalNote) && (
          <section>
            <SectionTitle>{t('vocab.field.personalNote')}</SectionTitle>
            <p className="panel__personal-note">{item.personalNote}</p>
          </section>
        )}
        {item.groups.length > 0 && (
          <section>
            <SectionTitle>{t('vocab.field.groups')}</SectionTitle>
            <div className="word-chips">
              {item.groups.map((g) => (
                <span key={g.id} className="word-chip word-chip--static">
                  {g.name}
                </span>
              ))}
            </div>
          </section>
        )}
        {item.tags.length > 0 && (
          <div className="word-chips">
            {item.tags.map((tag) => (
              <span
                key={tag.id}
                className="word-chip word-chip--static"
                style={{ borderColor: tag.color }}
              >
                {tag.name}
              </span>
            ))}
          </div>
        )}
        <section className="mastery" title={t('vocab.masteryHelp')}>
          <SectionTitle>{t('vocab.masteryProgress')}</SectionTitle>
          {EVIDENCE.map(([field, label, help, colour]) => {
            const value = item[field];
            return (
              <div key={field} className="mastery__row" title={t(help)}>
                <span className="mastery__label">{t(label)}</span>
                <span className="mastery__bar">
                  <span
                    className="mastery__fill"
                    style={{ width: `${clampPercent(value)}%`, background: colour }}
                  />
                </span>
                <span className="mastery__value">{Math.round(clampPercent(value))}%</span>
              </div>
            );
          })}
          <div className="panel__flags">
            <Badge tone="neutral" title={t('vocab.repetitionsHelp')}>
              {t.count('vocab.repetitions', item.reviewRepetitions, item.reviewRepetitions)}
            </Badge>
            {item.reviewIntervalDays > 0 && (
              <Badge tone="neutral" title={t('vocab.intervalDaysHelp')}>
                {t('vocab.intervalDays', item.reviewIntervalDays)}
              </Badge>
            )}
          </div>
        </section>
        <dl className="panel__times">
          <dt>{t('vocab.added')}</dt>
          <dd>{relativeTime(item.createdAt)}</dd>
          {item.lastReviewedAt !== null && item.lastReviewedAt > 0 && (
            <>
              <dt>{t('vocab.lastReviewed')}</dt>
              <dd>{relativeTime(item.lastReviewedAt)}</dd>
            </>
          )}
        </dl>
        {item.sourceNoteId && (
          <Button size="sm" variant="ghost" icon={<FileText size={14} />} onClick={openSource}>
            {isBlank(item.sourceNoteTitle)
              ? t('vocab.openSource')
              : t('vocab.source', item.sourceNoteTitle)}
          </Button>
        )}
      </div>
      <div className="panel__foot panel__foot--stacked">
        <div className="panel__actions">
          <IconButton
            label={t(item.isFavorite ? 'common.removeFavorite' : 'common.addFavorite')}
            icon={<Star size={15} />}
            active={item.isFavorite}
            aria-pressed={item.isFavorite}
            onClick={() =>
              void flipFavorite(item.id, item.isFavorite, (isFavorite) =>
                store.update(item.id, { isFavorite }),
              )
            }
          />
          <IconButton
            label={t(important ? 'vocab.tags.removeImportant' : 'vocab.tags.markImportant')}
            icon={<TagIcon size={15} />}
            active={important}
            aria-pressed={important}
            className={important ? 'word-panel__important' : undefined}
            onClick={() => void store.toggleTag(item.id, IMPORTANT)}
          />
          <IconButton
            label={t(learned ? 'vocab.unmarkLearned' : 'vocab.markLearned')}
            icon={<CheckCircle2 size={15} />}
            active={learned}
            aria-pressed={learned}
            onClick={() => void markStatus('learned')}
          />
          <IconButton
            label={t(difficult ? 'vocab.unmarkDifficult' : 'vocab.markDifficult')}
            icon={<CircleAlert size={15} />}
            active={difficult}
            aria-pressed={difficult}
            onClick={() => void markStatus('difficult')}
          />
          <IconButton
            label={t('vocab.lookAgain')}
            icon={<Search size={15} />}
            onClick={() => uiStore.getState().lookUp(item.word, item.contextSentence)}
          />
          <IconButton
            label={t('common.delete')}
            variant="danger"
            icon={<Trash2 size={15} />}
            onClick={() => setConfirming(true)}
          />
        </div>
        {/* Busy, not disabled, while the word loads: a disabled button would drop the focus, and
            the form would have nothing to give it back to. */}
        <Button
          block
          variant="primary"
          icon={<Pencil size={15} />}
          className={cx(opening && 'is-loading')}
          aria-busy={opening || undefined}
          aria-disabled={opening || undefined}
          onClick={() => void startEdit()}
        >
          {t('common.edit')}
        </Button>
      </div>
      {editing && <WordForm item={editing} onClose={() => setEditing(null)} />}
      <ConfirmDialog
        open={confirming}
        title={t('vocab.deleteConfirm', item.word)}
        detail={t('vocab.deleteDetail')}
        confirmLabel={t('common.delete')}
        busy={deleting}
        onConfirm={() => void remove()}
        onCancel={() => setConfirming(false)}
      />
    </div>
  );
}

import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { BookmarkCheck, BookmarkPlus, Languages, X } from 'lucide-react';
import { useT } from '../i18n';
import {
  Badge,
  Button,
  ErrorNotice,
  IconButton,
  Notice,
  SectionTitle,
  Spinner,
  capitalize,
  useAsync,
} from '../kit';
import { notesStore } from '../stores/notesStore';
import { settingsStore } from '../stores/settingsStore';
import { toAppError } from '../shell/appError';
import { toastError, toastSuccess } from '../stores/toastStore';
import { uiStore } from '../stores/uiStore';
import { onWordChange, vocabularyStore } from '../stores/vocabularyStore';
import type { VocabularyItem } from '../vocabulary/vocabularyApi';
import { CefrBadge, SenseCards, WordHead } from './WordHead';
import {
  findSavedWord,
  listenDictionaryEnriched,
  lookupWord,
  translateText,
  type DictionaryEntry,
} from './dictionaryApi';
import { useSpelling } from './spelling';
import {
  cardsFromEntry,
  emptyHead,
  headFromEntry,
  isBlank,
  joinCards,
  vocabularyInputFromLookup,
} from './wordHead';

const MAX_CHIPS = 12;

export function WordChips({ label, words }: { label: string; words: readonly string[] }) {
  const distinct = [...new Set(words)].slice(0, MAX_CHIPS);
  if (distinct.length === 0) return null;
  return (
    <div className="word-chips">
      <span className="word-chips__label">{label}:</span>
      {distinct.map((w) => (
        <button
          key={w}
          type="button"
          className="word-chip"
          onClick={() => uiStore.getState().lookUp(w, null)}
        >
          {w}
        </button>
      ))}
    </div>
  );
}

export function EnglishMeanings({
  entry,
  hasCards,
}: {
  entry: DictionaryEntry;
  hasCards: boolean;
}) {
  const t = useT();
  if (entry.meanings.length === 0) return null;
  const list = entry.meanings.map((m, i) => (
    <section key={i} className="meaning">
      <div className="meaning__head">
        <h3 className="meaning__pos">{capitalize(m.partOfSpeech)}</h3>
        {m.cefr && <CefrBadge level={m.cefr} estimated={m.cefrEstimated} />}
      </div>
      {!isBlank(m.translation) && <p className="meaning__translation">{m.translation}</p>}
      <ol className="senses">
        {m.definitions.map((d, j) => (
          <li key={j}>
            <p className="senses__definition">{d.definition}</p>
            {d.example && (
              <p className="senses__example">
                {t('dict.example')}: {d.example}
              </p>
            )}
            <WordChips label={t('dict.synonyms')} words={d.synonyms} />
            <WordChips label={t('dict.antonyms')} words={d.antonyms} />
          </li>
        ))}
      </ol>
      <WordChips label={t('dict.synonyms')} words={m.synonyms} />
      <WordChips label={t('dict.antonyms')} words={m.antonyms} />
    </section>
  ));
  if (!hasCards) return <div className="meanings">{list}</div>;
  return (
    <details className="meanings meanings--folded">
      <summary>{t('dict.englishDefinitions')}</summary>
      {list}
    </details>
  );
}

export interface DictionaryPanelProps {
  word: string;
  context: string | null;
}

export function DictionaryPanel({ word, context }: DictionaryPanelProps) {
  const t = useT();
  const autoTranslate = settingsStore((s) => s.settings.autoTranslateOnDefine);
  const targetLang = settingsStore((s) => s.settings.translationTargetLang);
  const noteId = notesStore((s) => s.current?.id ?? null);
  const [picked, setPicked] = useState<{ word: string; term: string } | null>(null);
  const [translateAsked, setTranslateAsked] = useState(false);
  const [saving, setSaving] = useState(false);
  const savingRef = useRef(false);

  const spelling = useSpelling(word);
  const suggestions = spelling.suggestions;
  const term = picked?.word === word ? picked.term : (suggestions[0] ?? word);

  // Each request to look a word up (a panel object of its own, even for the word shown), retry
  // or completed entry is a new lookup, and each lookup asks again whether the word is saved: it
  // may have been saved or deleted elsewhere since the last answer.
  const request = uiStore((s) => s.panel);
  const [asked, setAsked] = useState(0);
  const askAgain = useCallback(() => setAsked((n) => n + 1), []);
  const lookup = useAsync(
    () => lookupWord(term).then((result) => ({ term, result })),
    [term, request, asked],
    { keepPrevious: true },
  );
  const saved = useAsync(
    () => findSavedWord(term).then((item) => ({ term, item })),
    [term, request, asked],
  );
  const translateOn = autoTranslate || translateAsked;
  const translation = useAsync(
    translateOn ? () => translateText(term, targetLang).then((result) => ({ term, result })) : null,
    [translateOn, term, targetLang],
  );

  useEffect(
    () =>
      listenDictionaryEnriched((enriched) => {
        if (enriched === term) askAgain();
      }),
    [term, askAgain],
  );

  const result = lookup.data?.term === term ? lookup.data.result : null;
  const entry = result?.entry ?? null;
  const cards = useMemo(() => (entry ? cardsFromEntry(entry) : []), [entry]);
  const head = entry ? headFromEntry(entry) : emptyHead(term);
  const savedItem = saved.data?.term === term ? saved.data.item : null;
  const checking = saved.loading;
  const translated =
    translation.data?.term === term && !translation.loading ? translation.data.result : null;

  // The saved word deleted in this tab turns the footer back into the save button.
  const savedId = savedItem?.id ?? null;
  const recheckSaved = saved.reload;
  useEffect(() => {
    if (savedId === null) return;
    return onWordChange((change) => {
      if (change.kind === 'removed' && change.ids.has(savedId)) recheckSaved();
    });
  }, [savedId, recheckSaved]);

  const save = async () => {
    if (savingRef.current) return;
    savingRef.current = true;
    setSaving(true);
    try {
      // Another tab may have saved the word since the panel checked. Saving again would replace
      // the learner's own meaning with the dictionary's, so offer the saved word instead.
      let existing: VocabularyItem | null;
      try {
        existing = await findSavedWord(term);
      } catch (err) {
        toastError(toAppError(err), 'save');
        return;
      }
      if (existing) {
        saved.reload();
        return;
      }
      const input = vocabularyInputFromLookup({
        word: term,
        entry,
        translation: translated?.translatedText ?? joinCards(cards),
        cards,
        context,
        noteId,
      });
      const item = await vocabularyStore.getState().save(input);
      if (item) {
        toastSuccess(t('dict.saved'), item.word);
        saved.reload();
      }
    } finally {
      savingRef.current = false;
      setSaving(false);
    }
  };

  const close = () => uiStore.getState().closePanel();

  return (
    <div className="panel dictionary-panel">
      <div className="panel__head">
        <span className="panel__eyebrow">{word}</span>
        <IconButton size="sm" label={t('common.close')} icon={<X size={15} />} onClick={close} />
      </div>
      <div className="panel__body">
        {suggestions.length > 0 && (
          <section className="panel__spelling" aria-label={t('spell.suggestions')}>
            <SectionTitle>{t('dict.suggestedSpelling')}</SectionTitle>
            <p className="panel__spelling-line">
              {word} → <strong>{term}</strong>
            </p>
            <p className="panel__spelling-for">{t('dict.resultsFor', term)}</p>
            <div className="word-chips">
              {suggestions.map((s) => (
                <button
                  key={s}
                  type="button"
                  className="word-chip"
                  aria-pressed={s === term}
                  onClick={() => setPicked({ word, term: s })}
                >
                  {s}
                </button>
              ))}
            </div>
            <Button size="sm" variant="ghost" onClick={() => setPicked({ word, term: word })}>
              {t('dict.useOriginal', word)}
            </Button>
          </section>
        )}
        {lookup.loading && !entry && (
          <div className="panel__loading" role="status">
            <Spinner size={14} />
            <span>{t('dict.lookingUp', term)}</span>
          </div>
        )}
        {result && (result.stale || result.fromCache || result.provider === 'offline') && (
          <div className="panel__flags">
            {result.stale ? (
              <Badge tone="warning">{t('dict.stale')}</Badge>
            ) : result.provider === 'offline' ? (
              <Badge tone="neutral">{t('dict.offline')}</Badge>
            ) : (
              <Badge tone="neutral">{t('dict.cached')}</Badge>
            )}
          </div>
        )}
        {lookup.error &&
          !lookup.loading &&
          (lookup.error.code === 'NO_RESULT' ? (
            <Notice tone="info" title={t('dict.noResult', term)} />
          ) : (
            <ErrorNotice error={lookup.error} activity="definition" onRetry={askAgain} />
          ))}
        <WordHead head={head} />
        <SenseCards
          cards={cards}
          baseline={{
            partOfSpeech: head.partOfSpeech,
            countable: head.countable,
            cefr: head.cefr,
          }}
        />
        {!isBlank(context) && (
          <section>
            <SectionTitle>{t('dict.context')}</SectionTitle>
            <blockquote className="panel__context">{context}</blockquote>
          </section>
        )}
        {cards.length === 0 && (
          <section className="panel__translation">
            <SectionTitle>{t('dict.translation')}</SectionTitle>
            {!translateOn ? (
              <Button
                size="sm"
                variant="secondary"
                icon={<Languages size={14} />}
                onClick={() => setTranslateAsked(true)}
              >
                {t('dict.translate')}
              </Button>
            ) : translation.error ? (
              <ErrorNotice
                error={translation.error}
                activity="translation"
                onRetry={translation.reload}
              />
            ) : translated ? (
              <div className="panel__translated-row">
                <p className="panel__translated">{translated.translatedText}</p>
                {translated.fromCache && <Badge tone="neutral">{t('dict.cached')}</Badge>}
              </div>
            ) : (
              <Spinner size={14} />
            )}
          </section>
        )}
        {entry && <EnglishMeanings entry={entry} hasCards={cards.length > 0} />}
        {entry && !isBlank(entry.attribution) && (
          <p className="panel__attribution">
            {t('dict.attribution')}: {entry.attribution}
          </p>
        )}
      </div>
      <div className="panel__foot">
        {savedItem && !checking ? (
          <Button
            block
            variant="secondary"
            icon={<BookmarkCheck size={15} />}
            onClick={() => uiStore.getState().showWord(savedItem.id)}
          >
            {t('dict.alreadySaved')}
          </Button>
        ) : (
          <Button
            block
            variant="primary"
            icon={<BookmarkPlus size={15} />}
            loading={saving || checking}
            onClick={() => void save()}
          >
            {t('dict.saveWord')}
          </Button>
        )}
      </div>
    </div>
  );
}

import { useMemo, useRef, useState } from 'react';
import { Plus } from 'lucide-react';
import { useT } from '../i18n';
import { Button, Modal } from '../kit';
import { toAppError } from '../shell/appError';
import { toastError } from '../stores/toastStore';
import { vocabularyStore } from '../stores/vocabularyStore';
import { vocabularyFindByWord } from '../vocabulary/vocabularyApi';
import {
  speakingMarkSuggestionAdded,
  type SpeakingMessage,
  type SpeakingSessionDetail,
  type SpeakingSuggestion,
} from './speakingApi';
import { analyzeSpeech, formatSpokenTime } from './speechMetrics';

function LevelBadge({ level }: { level: string }) {
  return (
    <span className="vocab-level-badge" title={level}>
      {level}
    </span>
  );
}

function TextBlock({ title, text }: { title: string; text: string | null }) {
  const t = useT();
  const shown = text?.trim() ?? '';
  return (
    <section className="assessment__block">
      <h3 className="assessment__heading">{title}</h3>
      {shown ? (
        <p className="assessment__text">{shown}</p>
      ) : (
        <p className="assessment__text assessment__text--muted">{t('speaking.notAssessed')}</p>
      )}
    </section>
  );
}

/** The examiner's result of a finished session, the learner's speech figures and words to save. */
export function AssessmentDialog({
  session,
  suggestions,
  messages,
  onClose,
  onStartNew,
  onPractice,
}: {
  session: SpeakingSessionDetail;
  suggestions: SpeakingSuggestion[];
  messages: SpeakingMessage[];
  onClose: () => void;
  onStartNew?: () => void;
  onPractice?: () => void;
}) {
  const t = useT();
  const [added, setAdded] = useState<ReadonlySet<number>>(
    () => new Set(suggestions.filter((s) => s.added).map((s) => s.id)),
  );
  // Suggestions whose word was in the vocabulary already: they are left as they are.
  const [known, setKnown] = useState<ReadonlySet<number>>(() => new Set());
  const [saving, setSaving] = useState<number | null>(null);
  const [practising, setPractising] = useState(false);
  const busyRef = useRef(false);
  const addedRef = useRef(added);
  const knownRef = useRef(known);
  const settled = (id: number) => addedRef.current.has(id) || knownRef.current.has(id);

  const metrics = useMemo(
    () =>
      analyzeSpeech(
        messages
          .filter((m) => m.role === 'user')
          .map((m) => ({ text: m.content, at: m.createdAt })),
      ),
    [messages],
  );

  /** Saves one suggestion as a word and marks it; false when it was not saved. */
  const saveOne = async (suggestion: SpeakingSuggestion): Promise<boolean> => {
    setSaving(suggestion.id);
    try {
      // Saving onto a word saved already (here or in another tab) would merge into it and put
      // the analysis' reason and example, and the learning status, in place of the learner's own.
      let existing: unknown;
      try {
        existing = await vocabularyFindByWord(suggestion.word);
      } catch (err) {
        toastError(toAppError(err), 'save');
        return false;
      }
      if (existing) {
        knownRef.current = new Set([...knownRef.current, suggestion.id]);
        setKnown(knownRef.current);
        return false;
      }
      const item = await vocabularyStore.getState().save({
        word: suggestion.word,
        example: suggestion.example,
        contextSentence: suggestion.example,
        definition: suggestion.reasonUz,
        status: 'learning',
      });
      if (!item) return false;
      await speakingMarkSuggestionAdded(suggestion.id).catch(() => {});
      addedRef.current = new Set([...addedRef.current, suggestion.id]);
      setAdded(addedRef.current);
      return true;
    } finally {
      setSaving(null);
    }
  };

  const addOne = async (suggestion: SpeakingSuggestion) => {
    if (busyRef.current || settled(suggestion.id)) return;
    busyRef.current = true;
    try {
      await saveOne(suggestion);
    } finally {
      busyRef.current = false;
    }
  };

  const practise = async () => {
    if (busyRef.current || !onPractice) return;
    busyRef.current = true;
    setPractising(true);
    try {
      for (const suggestion of suggestions) {
        if (!settled(suggestion.id)) await saveOne(suggestion);
      }
    } finally {
      busyRef.current = false;
      setPractising(false);
    }
    onPractice();
  };

  const level = session.cefrLevel;
  return (
    <Modal
      open
      size="md"
      title={t('speaking.assessment')}
      description={t('speaking.assessmentSubtitle')}
      onClose={onClose}
      footer={
        <>
          <Button onClick={onClose}>{t('common.close')}</Button>
          <Button variant="primary" onClick={onStartNew ?? onClose}>
            {t('speaking.startNew')}
          </Button>
        </>
      }
    >
      <div className="assessment">
        {level && (
          <section className="assessment__level">
            <span className="assessment__level-value">{level}</span>
            <span className="assessment__level-label">{t('speaking.realLevel')}</span>
          </section>
        )}
        {metrics.turnCount > 0 && (
          <section className="assessment__block">
            <h3 className="assessment__heading">{t('speaking.metricsTitle')}</h3>
            <dl className="assessment__metrics">
              <div>
                <dt>{t('speaking.metricWpm')}</dt>
                <dd>{metrics.wordsPerMinute > 0 ? metrics.wordsPerMinute : '-'}</dd>
              </div>
              <div>
                <dt>{t('speaking.metricWords')}</dt>
                <dd>{metrics.totalWords}</dd>
              </div>
              <div>
                <dt>{t('speaking.metricFillers')}</dt>
                <dd>{metrics.fillerCount}</dd>
              </div>
              <div>
                <dt>{t('speaking.metricDuration')}</dt>
                <dd>{formatSpokenTime(metrics.speakingSeconds)}</dd>
              </div>
            </dl>
            {metrics.fillers.length > 0 && (
              <p className="assessment__fillers">
                {t('speaking.metricFillerList')}:{' '}
                {metrics.fillers.map((f) => `${f.word} (${f.count})`).join(', ')}
              </p>
            )}
          </section>
        )}
        <TextBlock title={t('speaking.summary')} text={session.summary} />
        <TextBlock title={t('speaking.strengths')} text={session.strengths} />
        <TextBlock
          title={level ? t('speaking.roadmap') : t('speaking.improvements')}
          text={session.improvements}
        />
        {suggestions.length > 0 && (
          <section className="assessment__block">
            <h3 className="assessment__heading">{t('speaking.wordsToLearn')}</h3>
            <p className="assessment__hint">{t('speaking.wordsToLearnHint')}</p>
            <ul className="assessment__words">
              {suggestions.map((s) => {
                const isAdded = added.has(s.id);
                const isKnown = known.has(s.id);
                return (
                  <li key={s.id} className="assessment__word" data-added={isAdded || undefined}>
                    <div className="assessment__word-head">
                      <strong>{s.word}</strong>
                      {s.cefr && <LevelBadge level={s.cefr} />}
                    </div>
                    {s.reasonUz && <p className="assessment__word-reason">{s.reasonUz}</p>}
                    {s.example && <p className="assessment__word-example">{s.example}</p>}
                    <Button
                      size="sm"
                      icon={isAdded || isKnown ? undefined : <Plus size={14} />}
                      disabled={isAdded || isKnown || (saving !== null && saving !== s.id)}
                      loading={saving === s.id}
                      onClick={() => void addOne(s)}
                    >
                      {isAdded
                        ? t('speaking.added')
                        : isKnown
                          ? t('dict.alreadySaved')
                          : t('speaking.addToVocab')}
                    </Button>
                  </li>
                );
              })}
            </ul>
          </section>
        )}
        {onPractice && (
          <Button variant="primary" block loading={practising} onClick={() => void practise()}>
            {t('speaking.practiceWords')}
          </Button>
        )}
      </div>
    </Modal>
  );
}

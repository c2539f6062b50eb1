import { useEffect, useLayoutEffect, useReducer, useRef, useState } from 'react';
import {
  Check,
  Copy,
  Eraser,
  NotebookPen,
  Pause,
  PenLine,
  Play,
  RotateCcw,
  Shuffle,
  Timer,
} from 'lucide-react';
import { useT } from '../i18n';
import { Badge, Button, ConfirmDialog, IconButton, Textarea, cx } from '../kit';
import { notesStore } from '../stores/notesStore';
import { toastSuccess } from '../stores/toastStore';
import { uiStore } from '../stores/uiStore';
import {
  MODES,
  TRACKS,
  promptsOf,
  trackInfo,
  type Phrase,
  type PhraseCategory,
  type Track,
  type WritingMode,
} from './writingData';
import {
  appendPhrase,
  essayHtml,
  essayTitle,
  formatClock,
  insertPhrase,
  nextPrompt,
  progressPercent,
  writingStats,
} from './writingText';
import './writing.css';

export interface TimerState {
  remaining: number;
  running: boolean;
}

export type TimerAction =
  { type: 'tick' } | { type: 'toggle' } | { type: 'reset'; seconds: number };

export function timerReducer(state: TimerState, action: TimerAction): TimerState {
  switch (action.type) {
    case 'tick':
      if (!state.running) return state;
      return state.remaining <= 1
        ? { remaining: 0, running: false }
        : { ...state, remaining: state.remaining - 1 };
    case 'toggle':
      return { ...state, running: !state.running };
    case 'reset':
      return { remaining: action.seconds, running: false };
  }
}

function Tabs<V extends string>({
  label,
  options,
  value,
  onChange,
  className,
}: {
  label: string;
  options: readonly { value: V; label: string }[];
  value: V;
  onChange(value: V): void;
  className?: string;
}) {
  return (
    <div className={cx('writing-tabs', className)} role="tablist" aria-label={label}>
      {options.map((o) => (
        <button
          key={o.value}
          type="button"
          role="tab"
          className="writing-tabs__tab"
          aria-selected={o.value === value}
          onClick={() => onChange(o.value)}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}

function PhraseCard({
  phrase,
  onInsert,
  onCopy,
}: {
  phrase: Phrase;
  onInsert(): void;
  onCopy(): void;
}) {
  const t = useT();
  return (
    <li className="phrase-card">
      <button
        type="button"
        className="phrase-card__insert"
        title={phrase.example}
        onClick={onInsert}
      >
        <span className="phrase-card__phrase">{phrase.phrase}</span>
        <span className="phrase-card__example">{phrase.example}</span>
      </button>
      <IconButton size="sm" label={t('writing.copy')} icon={<Copy size={13} />} onClick={onCopy} />
    </li>
  );
}

/** Exam-style writing against a word target and a clock, saved as a note when done. */
export function WritingScreen() {
  const t = useT();
  const [track, setTrack] = useState<Track>('ielts');
  const [mode, setMode] = useState<WritingMode>('task2');
  const [promptId, setPromptId] = useState('t2-1');
  const [custom, setCustom] = useState(false);
  const [customTopic, setCustomTopic] = useState('');
  const [text, setText] = useState('');
  const [category, setCategory] = useState<PhraseCategory>('intro');
  const [confirmClear, setConfirmClear] = useState(false);
  const [saving, setSaving] = useState(false);
  const [timer, dispatch] = useReducer(timerReducer, {
    remaining: MODES.task2.minutes * 60,
    running: false,
  });
  const areaRef = useRef<HTMLTextAreaElement>(null);
  const caret = useRef<number | null>(null);

  const info = trackInfo(track);
  const modeInfo = MODES[mode];
  const prompts = promptsOf(mode);
  const prompt = prompts.find((p) => p.id === promptId);
  const stats = writingStats(text);
  const blank = text.trim() === '';
  const reached = stats.words >= modeInfo.targetWords;

  useEffect(() => {
    if (!timer.running) return;
    const id = setInterval(() => dispatch({ type: 'tick' }), 1000);
    return () => clearInterval(id);
  }, [timer.running]);

  useLayoutEffect(() => {
    const area = areaRef.current;
    if (caret.current === null || !area) return;
    area.focus();
    area.setSelectionRange(caret.current, caret.current);
    caret.current = null;
  }, [text]);

  const chooseMode = (next: WritingMode) => {
    setMode(next);
    dispatch({ type: 'reset', seconds: MODES[next].minutes * 60 });
    setPromptId(promptsOf(next)[0].id);
    setCustom(false);
  };

  const chooseTrack = (next: Track) => {
    if (next === track) return;
    const nextInfo = trackInfo(next);
    setTrack(next);
    setCategory(nextInfo.categories[0]);
    chooseMode(nextInfo.modes[0]);
  };

  const insert = (phrase: string) => {
    const area = areaRef.current;
    if (!area) {
      setText((held) => appendPhrase(held, phrase));
      return;
    }
    const next = insertPhrase(text, area.selectionStart, area.selectionEnd, phrase);
    caret.current = next.caret;
    setText(next.text);
  };

  const copy = (value: string) => {
    navigator.clipboard.writeText(value).then(
      () => toastSuccess(t('writing.copied')),
      () => {},
    );
  };

  const save = async () => {
    if (blank || saving) return;
    setSaving(true);
    try {
      const title = essayTitle(custom, customTopic, prompt);
      const body = essayHtml(title, custom ? customTopic : (prompt?.prompt ?? ''), text);
      const store = notesStore.getState();
      const note = await store.create({ title: `[Writing] ${title}`, listening: false });
      if (!note) return;
      store.edit({ contentHtml: body, contentText: text }, undefined, note.id);
      await store.flush();
      const after = notesStore.getState();
      // The essay is only in the note when the note was opened and took it; otherwise the text
      // stays here to be saved again.
      if (after.current?.id !== note.id) return;
      // A failed save has shown its error and keeps the essay waiting in the open note, which the
      // editor shows with a retry.
      if (after.saveStatus !== 'error') toastSuccess(t('writing.savedToNotes'));
      uiStore.getState().go('editor');
    } finally {
      setSaving(false);
    }
  };

  return (
    <section className="writing scroll-y" aria-label={t('writing.title')}>
      <header className="writing__head">
        <div className="writing__intro">
          <span className="writing__badge">
            <PenLine size={15} aria-hidden="true" />
            {t('writing.title')}
          </span>
          <p className="writing__subtitle">{t('writing.subtitle')}</p>
        </div>
        <Tabs
          label={t('writing.trackLabel')}
          className="writing-tabs--track"
          options={TRACKS.map((tr) => ({ value: tr.id, label: t(tr.labelKey) }))}
          value={track}
          onChange={chooseTrack}
        />
        <Tabs
          label={t(info.labelKey)}
          options={info.modes.map((m) => ({ value: m, label: t(MODES[m].labelKey) }))}
          value={mode}
          onChange={(m) => m !== mode && chooseMode(m)}
        />
      </header>

      <div className="writing__columns">
        <div className="writing__main">
          <div className="writing-prompt">
            <div className="writing-prompt__top">
              <div className="writing-prompt__label">
                <Badge tone="accent">{custom ? t('writing.customPrompt') : prompt?.category}</Badge>
                {!custom && <h2 className="writing-prompt__title">{prompt?.title}</h2>}
              </div>
              <div className="writing-prompt__actions">
                <Button size="sm" variant="ghost" onClick={() => setCustom((c) => !c)}>
                  {custom ? t('writing.prompt') : t('writing.customPrompt')}
                </Button>
                {!custom && prompts.length > 1 && (
                  <Button
                    size="sm"
                    variant="ghost"
                    icon={<Shuffle size={14} />}
                    onClick={() => setPromptId(nextPrompt(prompts, promptId).id)}
                  >
                    {t('writing.randomPrompt')}
                  </Button>
                )}
              </div>
            </div>
            {custom ? (
              <Textarea
                rows={2}
                value={customTopic}
                placeholder={t('writing.customPrompt')}
                aria-label={t('writing.customPrompt')}
                onValueChange={setCustomTopic}
              />
            ) : (
              <p className="writing-prompt__text">{prompt?.prompt}</p>
            )}
          </div>

          <div className="writing-bar">
            <div className="writing-bar__progress">
              <div className="writing-bar__count">
                <strong>{stats.words}</strong> / {modeInfo.targetWords} {t('writing.wordsUnit')}
                {reached && (
                  <span className="writing-bar__reached">
                    <Check size={14} aria-hidden="true" />
                    {t('writing.targetReached')}
                  </span>
                )}
              </div>
              <div className="writing-bar__track">
                <div
                  className="writing-bar__fill"
                  data-reached={reached ? 'true' : 'false'}
                  style={{ width: `${progressPercent(stats.words, modeInfo.targetWords)}%` }}
                />
              </div>
            </div>
            <div className="writing-timer" data-over={timer.remaining === 0 ? 'true' : 'false'}>
              <Timer size={16} aria-hidden="true" />
              <span className="writing-timer__clock" role="timer">
                {formatClock(timer.remaining)}
              </span>
              <IconButton
                size="sm"
                label={timer.running ? t('writing.pauseTimer') : t('writing.startTimer')}
                icon={timer.running ? <Pause size={14} /> : <Play size={14} />}
                onClick={() => dispatch({ type: 'toggle' })}
              />
              <IconButton
                size="sm"
                label={t('writing.resetTimer')}
                icon={<RotateCcw size={14} />}
                onClick={() => dispatch({ type: 'reset', seconds: modeInfo.minutes * 60 })}
              />
            </div>
          </div>

          <textarea
            ref={areaRef}
            className="writing__area"
            value={text}
            spellCheck={false}
            placeholder={t(info.placeholderKey)}
            aria-label={t(info.placeholderKey)}
            onChange={(e) => setText(e.target.value)}
          />

          <div className="writing__foot">
            <div className="writing__chips">
              <span className="writing-chip">
                {t.count('writing.wordsCount', stats.words, stats.words)}
              </span>
              <span className="writing-chip">
                {t.count('writing.characters', stats.chars, stats.chars)}
              </span>
              <span className="writing-chip">
                {t.count('writing.sentences', stats.sentences, stats.sentences)}
              </span>
              <span className="writing-chip">{t('writing.readingTime', stats.minutes)}</span>
            </div>
            <div className="writing__buttons">
              <Button
                size="sm"
                variant="ghost"
                icon={<Copy size={14} />}
                disabled={blank}
                onClick={() => copy(text)}
              >
                {t('writing.copy')}
              </Button>
              <Button
                size="sm"
                variant="ghost"
                icon={<Eraser size={14} />}
                disabled={blank}
                onClick={() => setConfirmClear(true)}
              >
                {t('writing.clear')}
              </Button>
              <Button
                size="sm"
                variant="primary"
                icon={<NotebookPen size={14} />}
                disabled={blank}
                loading={saving}
                onClick={() => void save()}
              >
                {t('writing.saveToNotes')}
              </Button>
            </div>
          </div>
        </div>

        <aside className="writing-bank" aria-label={t(info.headingKey)}>
          <h2 className="writing-bank__title">{t(info.headingKey)}</h2>
          <p className="writing-bank__hint">{t(info.hintKey)}</p>
          <Tabs<PhraseCategory>
            label={t(info.headingKey)}
            className="writing-tabs--bank"
            options={info.categories.map((c) => ({
              value: c,
              label: t(`writing.${c}`),
            }))}
            value={category}
            onChange={setCategory}
          />
          <ul className="writing-bank__list">
            {info.bank
              .filter((p) => p.category === category)
              .map((p) => (
                <PhraseCard
                  key={p.id}
                  phrase={p}
                  onInsert={() => insert(p.phrase)}
                  onCopy={() => copy(p.phrase)}
                />
              ))}
          </ul>
        </aside>
      </div>

      <ConfirmDialog
        open={confirmClear}
        title={t('writing.clearConfirm')}
        confirmLabel={t('writing.clear')}
        onConfirm={() => {
          setText('');
          setConfirmClear(false);
        }}
        onCancel={() => setConfirmClear(false)}
      />
    </section>
  );
}

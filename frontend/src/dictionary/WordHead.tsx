import { useEffect, useRef, useState, type ReactNode } from 'react';
import { Volume2, VolumeX } from 'lucide-react';
import { useT } from '../i18n';
import { IconButton, Spinner } from '../kit';
import type { VerbForms } from './dictionaryApi';
import { isBlank, isPlayable, type SenseCardData, type WordHeadData } from './wordHead';
import './dictionary.css';

export function CefrBadge({ level, estimated = false }: { level: string; estimated?: boolean }) {
  const t = useT();
  return (
    <span
      className="vocab-level-badge"
      data-estimated={estimated ? 'true' : undefined}
      title={estimated ? t('vocab.cefrEstimated') : level}
    >
      {estimated ? `≈${level}` : level}
    </span>
  );
}

type AudioState = 'idle' | 'loading' | 'playing' | 'failed';

/** Plays a recording from the start; nothing at all unless the address is https. */
export function AudioButton({ url }: { url: string | null | undefined }) {
  const t = useT();
  const usable = isPlayable(url) ? url : null;
  const audio = useRef<HTMLAudioElement | null>(null);
  const [state, setState] = useState<{ url: string | null; value: AudioState }>({
    url: usable,
    value: 'idle',
  });
  // A new address starts over from idle, whatever the old one ended in.
  const current: AudioState = state.url === usable ? state.value : 'idle';
  const set = (value: AudioState) => setState({ url: usable, value });

  useEffect(() => {
    if (!usable) return;
    const element = new Audio();
    element.preload = 'none';
    element.src = usable;
    element.onended = () => setState({ url: usable, value: 'idle' });
    element.onerror = () => setState({ url: usable, value: 'failed' });
    audio.current = element;
    return () => {
      element.onended = null;
      element.onerror = null;
      element.pause();
      element.removeAttribute('src');
      if (audio.current === element) audio.current = null;
    };
  }, [usable]);

  if (!usable) return null;

  const play = () => {
    const element = audio.current;
    if (!element) return;
    set('loading');
    element.currentTime = 0;
    element.play().then(
      () =>
        setState((s) =>
          s.url === usable && s.value === 'loading' ? { url: usable, value: 'playing' } : s,
        ),
      () => setState((s) => (s.url === usable ? { url: usable, value: 'failed' } : s)),
    );
  };

  if (current === 'loading') {
    return <Spinner size={14} label={t('dict.playAudio')} className="audio-button__spinner" />;
  }
  const failed = current === 'failed';
  return (
    <IconButton
      size="sm"
      className="audio-button"
      label={t(failed ? 'dict.audioUnavailable' : 'dict.playAudio')}
      icon={failed ? <VolumeX size={14} /> : <Volume2 size={14} />}
      active={current === 'playing'}
      aria-pressed={current === 'playing'}
      disabled={failed}
      onClick={play}
    />
  );
}

export function VerbFormsGrid({ forms }: { forms: VerbForms | null | undefined }) {
  if (!forms || isBlank(forms.base)) return null;
  const cells: [string, string][] = [
    ['V1', forms.base],
    ['V2', forms.past],
    ['V3', forms.pastParticiple],
  ];
  return (
    <div className="verb-forms">
      {cells.map(([label, value]) => (
        <div key={label} className="verb-forms__cell">
          <span className="verb-forms__label">{label}</span>
          <span className="verb-forms__value">{value}</span>
        </div>
      ))}
    </div>
  );
}

function CountMark({ countable }: { countable: string }) {
  const t = useT();
  return (
    <span className="wordhead__count" title={t('dict.countableHint')}>
      {countable}
    </span>
  );
}

// A long phrase or word is set smaller, so that it takes a line or two of a narrow panel rather
// than five.
function wordClass(word: string): string {
  if (word.length > 40) return 'wordhead__word wordhead__word--longer';
  return word.length > 20 ? 'wordhead__word wordhead__word--long' : 'wordhead__word';
}

export function WordHead({ head, action }: { head: WordHeadData; action?: ReactNode }) {
  const t = useT();
  const apart = (head.ukIpa !== null || head.usIpa !== null) && head.ukIpa !== head.usIpa;
  const hasMeta = head.partOfSpeech !== null || head.cefr !== null || head.countable !== null;
  const regional = head.ukAudio !== null || head.usAudio !== null;
  const showBase =
    head.baseForm !== null && head.baseForm.toLowerCase() !== head.word.toLowerCase();
  const showForms = head.verbForms !== null && !isBlank(head.verbForms.base);
  return (
    <header className="wordhead">
      <div className="wordhead__top">
        <h2 className={wordClass(head.word)}>{head.word}</h2>
        {action}
      </div>
      {apart ? (
        <div className="wordhead__varieties">
          {head.ukIpa !== null && (
            <span className="wordhead__variety">
              <span className="wordhead__region">{t('vocab.pronounceUk')}</span>
              <span className="wordhead__ipa">{head.ukIpa}</span>
            </span>
          )}
          {head.usIpa !== null && (
            <span className="wordhead__variety">
              <span className="wordhead__region">{t('vocab.pronounceUs')}</span>
              <span className="wordhead__ipa">{head.usIpa}</span>
            </span>
          )}
        </div>
      ) : (
        head.ipa !== null && <div className="wordhead__ipa">{head.ipa}</div>
      )}
      {hasMeta && (
        <div className="wordhead__meta">
          {head.partOfSpeech !== null && (
            <span className="wordhead__pos">[{head.partOfSpeech}]</span>
          )}
          {head.cefr !== null && <CefrBadge level={head.cefr} estimated={head.cefrEstimated} />}
          {head.countable !== null && <CountMark countable={head.countable} />}
        </div>
      )}
      {(regional || head.bareAudio !== null) && (
        <div className="wordhead__audio">
          {head.ukAudio !== null && (
            <span className="wordhead__chip">
              {t('vocab.pronounceUk')}
              <AudioButton url={head.ukAudio} />
            </span>
          )}
          {head.usAudio !== null && (
            <span className="wordhead__chip">
              {t('vocab.pronounceUs')}
              <AudioButton url={head.usAudio} />
            </span>
          )}
          {!regional && <AudioButton url={head.bareAudio} />}
        </div>
      )}
      {showBase && (
        <p className="wordhead__base">
          {t('dict.resultsFor', head.baseForm)}
          {head.baseIpa !== null && <span className="wordhead__base-ipa">{head.baseIpa}</span>}
        </p>
      )}
      {showForms && (
        <div className="wordhead__forms">
          <span className="wordhead__forms-label">{t('vocab.verbForms')}</span>
          <VerbFormsGrid forms={head.verbForms} />
        </div>
      )}
    </header>
  );
}

export interface CardBaseline {
  partOfSpeech: string | null;
  countable: string | null;
  cefr: string | null;
}

/** A definition that only repeats the gloss (a sense saved without an English one) is left out. */
const definitionBesideGloss = (card: SenseCardData) =>
  card.definition !== null &&
  card.definition.trim().toLowerCase() !== card.translation.trim().toLowerCase();

export function SenseCards({
  cards,
  baseline,
}: {
  cards: readonly SenseCardData[];
  baseline: CardBaseline;
}) {
  const t = useT();
  if (cards.length === 0) return null;
  return (
    <section className="senses-section" aria-label={t('vocab.meanings')}>
      <ol className="senses-cards">
        {cards.map((card, i) => {
          const previous: CardBaseline = i === 0 ? baseline : cards[i - 1];
          const showPos = card.partOfSpeech !== null && card.partOfSpeech !== previous.partOfSpeech;
          const showCefr = card.cefr !== null && card.cefr !== previous.cefr;
          const showCount = card.countable !== null && card.countable !== previous.countable;
          return (
            <li key={card.key} className="sense-card">
              <div className="sense-card__line">
                <span className="sense-card__number">{i + 1}.</span>
                <span className="sense-card__gloss">{card.translation}</span>
                {card.community && (
                  <span className="sense-card__community" title={t('dict.communityHint')}>
                    {card.contributors !== null && card.contributors > 0
                      ? t('dict.communityCount', card.contributors)
                      : t('dict.community')}
                  </span>
                )}
              </div>
              {(showPos || showCefr || showCount) && (
                <div className="sense-card__tags">
                  {showPos && <span className="sense-card__pos">[{card.partOfSpeech}]</span>}
                  {showCefr && <CefrBadge level={card.cefr!} estimated={card.cefrEstimated} />}
                  {showCount && <CountMark countable={card.countable!} />}
                </div>
              )}
              {definitionBesideGloss(card) && (
                <p className="sense-card__definition">{card.definition}</p>
              )}
              {card.examples.length > 0 && (
                <ul className="sense-card__examples">
                  {card.examples.map((example, j) => (
                    <li key={j}>{example}</li>
                  ))}
                </ul>
              )}
            </li>
          );
        })}
      </ol>
    </section>
  );
}

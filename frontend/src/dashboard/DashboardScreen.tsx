import {
  BookMarked,
  FileText,
  GraduationCap,
  RotateCcw,
  Search,
  Sparkles,
  Star,
  TrendingUp,
  type LucideIcon,
} from 'lucide-react';
import { useEffect } from 'react';
import { useT } from '../i18n';
import {
  Badge,
  Button,
  EmptyState,
  ErrorNotice,
  SectionTitle,
  Spinner,
  cx,
  formatNumber,
  relativeTime,
  truncateAtWord,
  useAsync,
  type BadgeTone,
} from '../kit';
import { onDayChange } from '../shell/dayKey';
import { statsDaily, statsDashboard } from '../shell/ipcClient';
import type { DailyWordCount, DashboardStats } from '../shell/types';
import { notesStore } from '../stores/notesStore';
import { uiStore } from '../stores/uiStore';
import { onWordChange } from '../stores/vocabularyStore';
import { startNewNote } from '../shortcuts/useGlobalShortcuts';
import './cards.css';
import './dashboard.css';

/** Minutes a review of `due` words takes, as the review card estimates it. */
export function reviewMinutes(due: number): number {
  return Math.max(1, Math.round(0.4 * due));
}

export interface ChartBar {
  day: string;
  words: number;
  /** Percent of the chart's height; a day without words keeps a 2 % stub. */
  height: number;
  empty: boolean;
}

export function chartBars(days: readonly DailyWordCount[]): ChartBar[] {
  const top = Math.max(0, ...days.map((d) => d.words)) || 1;
  return days.map(({ day, words }) => ({
    day,
    words,
    height: Math.max((100 * words) / top, 2),
    empty: words <= 0,
  }));
}

const STATUS_BADGE: Readonly<Record<string, { tone: BadgeTone; key: string }>> = {
  new: { tone: 'info', key: 'vocab.status.new' },
  learning: { tone: 'accent', key: 'vocab.status.learning' },
  difficult: { tone: 'warning', key: 'vocab.status.difficult' },
  learned: { tone: 'success', key: 'vocab.status.learned' },
};

const ui = () => uiStore.getState();

export function DashboardScreen() {
  const t = useT();
  // Figures stay on screen while a newer answer is on its way.
  const stats = useAsync(() => statsDashboard(), [], { keepPrevious: true });
  const reloadStats = stats.reload;
  // A word deleted or edited from this screen's word panel changes the figures and the recent
  // words; a word saved elsewhere waits for the next visit.
  useEffect(() => onWordChange(() => reloadStats()), [reloadStats]);
  const daily = useAsync(() => statsDaily(), []);
  const reloadDaily = daily.reload;
  // Left open past midnight, the screen asks again for the new day's figures and days.
  useEffect(
    () =>
      onDayChange(() => {
        reloadStats();
        reloadDaily();
      }),
    [reloadStats, reloadDaily],
  );

  return (
    <section className="screen scroll-y dash" aria-label={t('dash.title')}>
      <header className="screen__head">
        <div>
          <h1 className="screen__title">{t('dash.title')}</h1>
          <p className="screen__sub">{t('dash.greeting')}</p>
        </div>
        <Button variant="primary" icon={<FileText size={15} />} onClick={() => startNewNote()}>
          {t('nav.newNote')}
        </Button>
      </header>
      {stats.error && !stats.data && (
        <ErrorNotice error={stats.error} activity="load" onRetry={stats.reload} />
      )}
      {!stats.data && stats.loading && (
        <div className="screen__loading">
          <Spinner size={18} label={t('common.loading')} />
        </div>
      )}
      {stats.data && <DashboardBody stats={stats.data} daily={daily.data} />}
    </section>
  );
}

function DashboardBody({
  stats,
  daily,
}: {
  stats: DashboardStats;
  daily: DailyWordCount[] | null;
}) {
  const t = useT();
  const due = stats.dueForReview;
  return (
    <>
      <div className="statgrid">
        <Stat icon={FileText} value={stats.totalNotes} label={t('dash.notes')} />
        <Stat
          icon={TrendingUp}
          value={stats.totalWords}
          label={t('dash.words')}
          hint={t('dash.today', formatNumber(stats.wordsWrittenToday))}
        />
        <Stat
          icon={BookMarked}
          value={stats.vocabularyTotal}
          label={t('dash.vocabulary')}
          onClick={() => ui().openVocabulary('all')}
        />
        <Stat
          icon={Star}
          value={stats.vocabularyDifficult}
          label={t('dash.difficult')}
          onClick={() => ui().openVocabulary('difficult')}
        />
        <Stat
          icon={GraduationCap}
          value={due}
          label={t('dash.due')}
          accent={due > 0}
          onClick={() => ui().startReview()}
        />
      </div>

      {due > 0 ? (
        <div className="dash__hero-card">
          <div className="dash__hero-content">
            <div className="dash__hero-tag">
              <GraduationCap size={16} aria-hidden="true" />
              <span>
                {t('dash.heroReviewTitle')}
                <span className="dash__hero-est">
                  {' \u00b7 '}
                  {t('dash.heroReviewEst', reviewMinutes(due))}
                </span>
              </span>
            </div>
            <h2 className="dash__hero-heading">
              {t.count('dash.heroReviewHeading', due, formatNumber(due))}
            </h2>
            <p className="dash__hero-sub">{t('dash.heroReviewSub')}</p>
          </div>
          <Button
            variant="primary"
            icon={<GraduationCap size={15} />}
            onClick={() => ui().startReview()}
          >
            {t('dash.startReview')}
          </Button>
        </div>
      ) : (
        <div className="dash__hero-card dash__hero-card--completed">
          <div className="dash__hero-content">
            <div className="dash__hero-tag">
              <Sparkles size={16} aria-hidden="true" />
              <span>{t('dash.heroAllDoneTitle')}</span>
            </div>
            <h2 className="dash__hero-heading">{t('dash.heroAllDoneHeading')}</h2>
            <p className="dash__hero-sub">{t('dash.heroAllDoneSub')}</p>
          </div>
          <Button
            variant="secondary"
            icon={<RotateCcw size={15} />}
            onClick={() => ui().startReview()}
          >
            {t('dash.heroPracticeAction')}
          </Button>
        </div>
      )}

      {daily && daily.length > 0 && (
        <section className="card">
          <SectionTitle icon={<TrendingUp size={15} />}>{t('dash.activity')}</SectionTitle>
          <ActivityChart days={daily} />
          <p className="dash__foot">{t('dash.activeDays', stats.activeDaysThisWeek)}</p>
        </section>
      )}

      <div className="dash__columns">
        <section className="card">
          <SectionTitle icon={<FileText size={15} />}>{t('dash.recentNotes')}</SectionTitle>
          {stats.recentNotes.length === 0 ? (
            <EmptyState
              compact
              icon={<FileText size={18} />}
              title={t('dash.noNotes')}
              message={t('dash.noNotesHint')}
            />
          ) : (
            <ul className="minilist">
              {stats.recentNotes.map((note) => (
                <li key={note.id}>
                  <button
                    type="button"
                    className="minirow"
                    onClick={() => {
                      void notesStore.getState().open(note.id);
                      ui().go('editor');
                    }}
                  >
                    <span className="minirow__main">
                      <span className="minirow__title">
                        {note.title.trim() === '' ? t('notes.untitled') : note.title}
                      </span>
                      {note.excerpt.trim() !== '' && (
                        <span className="minirow__sub">{truncateAtWord(note.excerpt, 80)}</span>
                      )}
                    </span>
                    <span className="minirow__meta">{relativeTime(note.updatedAt)}</span>
                  </button>
                </li>
              ))}
            </ul>
          )}
        </section>
        <section className="card">
          <SectionTitle icon={<BookMarked size={15} />}>{t('dash.recentVocab')}</SectionTitle>
          {stats.recentVocabulary.length === 0 ? (
            <EmptyState
              compact
              icon={<BookMarked size={18} />}
              title={t('dash.noVocab')}
              message={t('dash.noVocabHint')}
              action={{ label: t('vocab.title'), run: () => ui().openVocabulary('all') }}
            />
          ) : (
            <ul className="minilist">
              {stats.recentVocabulary.map((word) => {
                const badge = STATUS_BADGE[word.status];
                return (
                  <li key={word.id}>
                    <button
                      type="button"
                      className="minirow"
                      onClick={() => ui().showWord(word.id)}
                    >
                      <span className="minirow__main">
                        <span className="minirow__title">{word.word}</span>
                        {word.translation && (
                          <span className="minirow__sub">{word.translation}</span>
                        )}
                      </span>
                      {badge && (
                        <span className="minirow__meta">
                          <Badge tone={badge.tone}>{t(badge.key)}</Badge>
                        </span>
                      )}
                    </button>
                  </li>
                );
              })}
            </ul>
          )}
        </section>
      </div>

      {stats.recentLookups.length > 0 && (
        <section className="card">
          <SectionTitle icon={<Search size={15} />}>{t('dash.recentLookups')}</SectionTitle>
          <div className="chips">
            {stats.recentLookups.map((word) => (
              <button key={word} type="button" className="chip" onClick={() => ui().lookUp(word)}>
                {word}
              </button>
            ))}
          </div>
        </section>
      )}
    </>
  );
}

function Stat({
  icon: Icon,
  value,
  label,
  hint,
  accent = false,
  onClick,
}: {
  icon: LucideIcon;
  value: number;
  label: string;
  hint?: string;
  accent?: boolean;
  onClick?: () => void;
}) {
  const figure = formatNumber(value);
  // A figure of eight characters or more (12,345,678) is set smaller so that it stays on one line
  // in the narrowest card; one that still does not fit ends in an ellipsis and shows whole on hover.
  const long = figure.length > 7;
  const body = (
    <>
      <span className="stat__icon" aria-hidden="true">
        <Icon size={15} />
      </span>
      <span
        className={cx('stat__value', long && 'stat__value--long')}
        title={long ? figure : undefined}
      >
        {figure}
      </span>
      <span className="stat__label">{label}</span>
      {hint && <span className="stat__hint">{hint}</span>}
    </>
  );
  const className = cx('stat', onClick && 'stat--action', accent && 'stat--accent');
  return onClick ? (
    <button type="button" className={className} onClick={onClick}>
      {body}
    </button>
  ) : (
    <div className={className}>{body}</div>
  );
}

function ActivityChart({ days }: { days: readonly DailyWordCount[] }) {
  return (
    <ol className="chart">
      {chartBars(days).map((bar) => {
        const count = formatNumber(bar.words);
        return (
          <li key={bar.day} className="chart__col" title={`${bar.day} \u00b7 ${count}`}>
            <span
              className="chart__bar"
              data-empty={bar.empty ? 'true' : undefined}
              style={{ height: `${bar.height}%` }}
            />
            <span className="sr-only">{`${bar.day}: ${count}`}</span>
          </li>
        );
      })}
    </ol>
  );
}

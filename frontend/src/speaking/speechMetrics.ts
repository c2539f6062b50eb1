import { countWholePhrase } from './mood';

export interface SpeechMetrics {
  totalWords: number;
  turnCount: number;
  speakingSeconds: number;
  wordsPerMinute: number;
  fillerCount: number;
  fillers: Array<{ word: string; count: number }>;
}

export interface LearnerTurn {
  text: string;
  /** Epoch milliseconds, or none when unknown. */
  at: number | null;
}

export const FILLER_WORDS: readonly string[] = [
  'um',
  'uh',
  'uhm',
  'er',
  'erm',
  'hmm',
  'like',
  'you know',
  'i mean',
  'basically',
  'actually',
  'literally',
  'well',
  'so',
  'okay',
  'ok',
  'yani',
  "ya'ni",
  'anaqa',
  'shu',
  'xullas',
  'demak',
  'e',
  'ee',
  'aaa',
  'ummm',
  'tipa',
];

const WORD = /\p{L}[\p{L}\p{N}'’]*/gu;

const normalize = (text: string) => text.replace(/[’‘]/g, "'").toLowerCase();

/** Pace, length and fillers of the learner's turns, measured in the page. */
export function analyzeSpeech(turns: readonly LearnerTurn[]): SpeechMetrics {
  let totalWords = 0;
  let turnCount = 0;
  const counts = new Map<string, number>();
  for (const turn of turns) {
    totalWords += turn.text.match(WORD)?.length ?? 0;
    if (turn.text.trim() !== '') turnCount += 1;
    const normalized = normalize(turn.text);
    for (const filler of FILLER_WORDS) {
      const found = countWholePhrase(normalized, filler);
      if (found > 0) counts.set(filler, (counts.get(filler) ?? 0) + found);
    }
  }
  const times = turns
    .map((turn) => turn.at)
    .filter((at): at is number => typeof at === 'number' && Number.isFinite(at));
  const speakingSeconds = times.length >= 2 ? (Math.max(...times) - Math.min(...times)) / 1000 : 0;
  const fillers = [...counts.entries()]
    .map(([word, count]) => ({ word, count }))
    .sort((a, b) => b.count - a.count || a.word.localeCompare(b.word));
  return {
    totalWords,
    turnCount,
    speakingSeconds,
    wordsPerMinute: speakingSeconds > 0 ? Math.round((totalWords * 60) / speakingSeconds) : 0,
    fillerCount: fillers.reduce((sum, filler) => sum + filler.count, 0),
    fillers,
  };
}

/** Seconds as mm:ss (whole seconds; minutes with two digits), or "-" for none. */
export function formatSpokenTime(seconds: number): string {
  if (!(seconds > 0)) return '-';
  const whole = Math.floor(seconds);
  const minutes = String(Math.floor(whole / 60)).padStart(2, '0');
  return `${minutes}:${String(whole % 60).padStart(2, '0')}`;
}

import type { MessageKey } from '../i18n';

export interface PartnerTopic {
  id: string;
  icon: string;
  label: MessageKey;
}

export const partnerTopics: readonly PartnerTopic[] = [
  { id: 'daily', icon: '☕', label: 'partner.topicDaily' },
  { id: 'ielts', icon: '🎓', label: 'partner.topicIelts' },
  { id: 'travel', icon: '✈️', label: 'partner.topicTravel' },
  { id: 'tech', icon: '💻', label: 'partner.topicTech' },
  { id: 'free', icon: '💬', label: 'partner.topicFree' },
];

export const partnerLevels: ReadonlyArray<{ value: string; label: MessageKey }> = [
  { value: 'any', label: 'partner.levelAny' },
  { value: 'B1', label: 'partner.levelB1' },
  { value: 'B2', label: 'partner.levelB2' },
  { value: 'C1', label: 'partner.levelC1' },
];

export const partnerPrompts: Readonly<Record<string, readonly string[]>> = {
  daily: [
    'What does a normal day look like for you?',
    'What is something small that made you happy this week?',
    'Do you prefer mornings or evenings, and why?',
    'What do you usually do to relax after work or study?',
    'Who do you spend most of your free time with?',
  ],
  ielts: [
    'How do you prepare for exams?',
    'Which part of the IELTS speaking test worries you most?',
    'How do you organise your study time in a normal week?',
    'What is the best way to build vocabulary, in your opinion?',
    'How do you stay calm when you are being tested?',
  ],
  travel: [
    'What is your favorite travel memory?',
    'Which city would you happily visit again, and why?',
    'What do you always take with you when you travel?',
    'Do you prefer travelling alone or with other people?',
    'What is the strangest food you have tried on a trip?',
  ],
  tech: [
    'What technology could you not live without?',
    'Do you think AI will change the job you want to do?',
    'How do you keep work and free time separate?',
    'Which app has actually made your life easier?',
    'Would you rather work from home or from an office?',
  ],
  free: [
    'What would you like to be doing five years from now?',
    'What is something you have always wanted to learn?',
    'Tell me about a person who has influenced you.',
    'What subject could you talk about for an hour?',
    'If you had a free month, how would you spend it?',
  ],
};

export function promptsFor(topic: string): readonly string[] {
  return partnerPrompts[topic] ?? partnerPrompts.free!;
}

export function topicOf(id: string): PartnerTopic {
  return partnerTopics.find((t) => t.id === id) ?? partnerTopics[0]!;
}

/** Seconds as "mm:ss"; minutes may run past two digits. */
export function formatClock(seconds: number): string {
  const total = Math.max(0, Math.floor(seconds));
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${pad(Math.floor(total / 60))}:${pad(total % 60)}`;
}

/** Whole minutes for the summary: a call that happened counts as at least one. */
export function callMinutes(seconds: number): number {
  if (seconds <= 0) return 0;
  return Math.max(1, Math.floor(seconds / 60 + 0.5));
}

export function nameInitials(name: string): string {
  return name
    .split(/\s+/)
    .filter((word) => word !== '')
    .slice(0, 2)
    .map((word) => (Array.from(word)[0] ?? '').toUpperCase())
    .join('');
}

export type Track = 'ielts' | 'general';
export type WritingMode = 'task2' | 'task1' | 'free' | 'email' | 'story' | 'opinion';
export type PhraseCategory =
  | 'intro'
  | 'addition'
  | 'contrast'
  | 'cause'
  | 'example'
  | 'conclusion'
  | 'opening'
  | 'stating'
  | 'linking'
  | 'polite'
  | 'closing';

export interface TrackInfo {
  id: Track;
  labelKey: string;
  modes: readonly WritingMode[];
  categories: readonly PhraseCategory[];
  bank: readonly Phrase[];
  headingKey: string;
  hintKey: string;
  placeholderKey: string;
}

export interface ModeInfo {
  labelKey: string;
  targetWords: number;
  minutes: number;
}

export interface WritingPrompt {
  id: string;
  mode: WritingMode;
  category: string;
  title: string;
  prompt: string;
}

export interface Phrase {
  id: string;
  category: PhraseCategory;
  phrase: string;
  example: string;
}

export const MODES: Readonly<Record<WritingMode, ModeInfo>> = {
  task2: { labelKey: 'writing.task2', targetWords: 250, minutes: 40 },
  task1: { labelKey: 'writing.task1', targetWords: 150, minutes: 20 },
  free: { labelKey: 'writing.free', targetWords: 100, minutes: 15 },
  email: { labelKey: 'writing.email', targetWords: 120, minutes: 15 },
  story: { labelKey: 'writing.story', targetWords: 180, minutes: 25 },
  opinion: { labelKey: 'writing.opinion', targetWords: 90, minutes: 12 },
};

export const PROMPTS: readonly WritingPrompt[] = [
  {
    id: 't1-1',
    mode: 'task1',
    category: 'Line Graph',
    title: 'Renewable Energy Consumption (2000–2020)',
    prompt:
      'The line graph shows the share of energy that three countries took from renewable sources between 2000 and 2020.\nSummarise the information by selecting and reporting the main features, and make comparisons where relevant.',
  },
  {
    id: 't1-2',
    mode: 'task1',
    category: 'Bar Chart',
    title: 'University Graduates by Field',
    prompt:
      'The bar chart compares the number of university graduates in five fields of study in one country in 2010 and 2020.\nSummarise the information by selecting and reporting the main features, and make comparisons where relevant.',
  },
  {
    id: 't1-3',
    mode: 'task1',
    category: 'Process Diagram',
    title: 'Water Purification Cycle',
    prompt:
      'The diagram illustrates how river water is treated before it reaches homes as drinking water.\nSummarise the information by selecting and reporting the main features.',
  },
  {
    id: 't1-4',
    mode: 'task1',
    category: 'Maps / Comparison',
    title: 'Town Centre Redevelopment',
    prompt:
      'The two maps show the centre of a small town in 1995 and today.\nSummarise the information by selecting and reporting the main features, and make comparisons where relevant.',
  },
  {
    id: 't2-1',
    mode: 'task2',
    category: 'Technology & AI',
    title: 'Artificial Intelligence in Education',
    prompt:
      'Some people believe that artificial intelligence will soon replace teachers in the classroom. Others argue that human teachers will always be essential.\nDiscuss both views and give your own opinion.',
  },
  {
    id: 't2-2',
    mode: 'task2',
    category: 'Environment',
    title: 'Individual Action vs Government Legislation',
    prompt:
      'Some say that protecting the environment is the responsibility of each individual, while others think only governments and laws can make a real difference.\nDiscuss both views and give your own opinion.',
  },
  {
    id: 't2-3',
    mode: 'task2',
    category: 'Society & Work',
    title: 'Remote Working and Urban Life',
    prompt:
      'More and more people now work from home for at least part of the week. What effects does this have on cities and the people who live in them? Is this a positive or a negative development?',
  },
  {
    id: 't2-4',
    mode: 'task2',
    category: 'Health & Lifestyle',
    title: 'Sedentary Lifestyles and Public Health',
    prompt:
      'In many countries people spend most of the day sitting down, at work and at home.\nWhat problems does this cause, and what measures could be taken to solve them?',
  },
  {
    id: 'free-1',
    mode: 'free',
    category: 'Personal Journal',
    title: 'Daily Reflection & Language Goals',
    prompt:
      'Write about your day: what you did, what you learned and how you used English. Finish with one language goal for tomorrow.',
  },
  {
    id: 'email-1',
    mode: 'email',
    category: 'Formal Email',
    title: 'Requesting Time Off Work',
    prompt:
      'Write an email to your manager asking for three days off next month. Explain why you need the time and how your work will be covered.',
  },
  {
    id: 'email-2',
    mode: 'email',
    category: 'Friendly Email',
    title: 'Inviting a Friend to Visit',
    prompt:
      'Write an email to a friend who lives in another city and invite them to stay with you for a weekend. Suggest some things you could do together.',
  },
  {
    id: 'email-3',
    mode: 'email',
    category: 'Complaint / Service',
    title: 'A Problem With an Online Order',
    prompt:
      'You ordered something online and it arrived late and damaged. Write an email to the shop: describe the problem and say what you would like them to do.',
  },
  {
    id: 'story-1',
    mode: 'story',
    category: 'Personal Story',
    title: 'A Day I Will Never Forget',
    prompt:
      'Tell the story of a day you will always remember. Where were you, what happened, and why was it so important to you?',
  },
  {
    id: 'story-2',
    mode: 'story',
    category: 'Journal Entry',
    title: 'How My Week Is Going',
    prompt:
      'Write a journal entry about your week so far: the good moments, the difficult ones, and what you are looking forward to.',
  },
  {
    id: 'story-3',
    mode: 'story',
    category: 'Imaginative',
    title: 'If I Could Travel Anywhere',
    prompt:
      'Imagine you could travel to any place in the world, or in time, for one week.\nWhere would you go, what would you do there, and who would you take with you?',
  },
  {
    id: 'opinion-1',
    mode: 'opinion',
    category: 'Everyday Opinion',
    title: 'Is Social Media Good or Bad?',
    prompt:
      'Do you think social media makes our lives better or worse? Give your opinion with two or three reasons and an example from your own life.',
  },
  {
    id: 'opinion-2',
    mode: 'opinion',
    category: 'Recommendation',
    title: 'A Book, Film, or App You Recommend',
    prompt:
      'Recommend a book, film or app that you really like. Say what it is about and why other learners would enjoy it.',
  },
  {
    id: 'opinion-3',
    mode: 'opinion',
    category: 'Agree / Disagree',
    title: 'Working From Home Is Better',
    prompt:
      '“Working from home is better than working in an office.” Do you agree or disagree? Explain your view.',
  },
];

export const ACADEMIC_CONNECTORS: readonly Phrase[] = [
  {
    id: 'c-in-1',
    category: 'intro',
    phrase: 'It is widely acknowledged that...',
    example: 'It is widely acknowledged that regular exercise improves mental health.',
  },
  {
    id: 'c-in-2',
    category: 'intro',
    phrase: 'There is an ongoing debate regarding...',
    example: 'There is an ongoing debate regarding the role of technology in schools.',
  },
  {
    id: 'c-in-3',
    category: 'intro',
    phrase: 'In contemporary society, ...',
    example: 'In contemporary society, most young people own a smartphone.',
  },
  {
    id: 'c-ad-1',
    category: 'addition',
    phrase: 'Furthermore, ...',
    example: 'Furthermore, public transport reduces traffic in city centres.',
  },
  {
    id: 'c-ad-2',
    category: 'addition',
    phrase: 'Moreover, ...',
    example: 'Moreover, online courses allow students to learn at their own pace.',
  },
  {
    id: 'c-ad-3',
    category: 'addition',
    phrase: 'Not only... but also...',
    example: 'Not only does recycling save resources, but it also creates jobs.',
  },
  {
    id: 'c-co-1',
    category: 'contrast',
    phrase: 'On the other hand, ...',
    example: 'On the other hand, working from home can feel isolating.',
  },
  {
    id: 'c-co-2',
    category: 'contrast',
    phrase: 'Conversely, ...',
    example: 'Conversely, rural areas have seen their populations fall.',
  },
  {
    id: 'c-co-3',
    category: 'contrast',
    phrase: 'Despite this, ...',
    example: 'Despite this, many people still prefer printed books.',
  },
  {
    id: 'c-co-4',
    category: 'contrast',
    phrase: 'While it is true that..., it must also be noted that...',
    example:
      'While it is true that cars are convenient, it must also be noted that they pollute the air.',
  },
  {
    id: 'c-ca-1',
    category: 'cause',
    phrase: 'Consequently, ...',
    example: 'Consequently, house prices in the capital have doubled.',
  },
  {
    id: 'c-ca-2',
    category: 'cause',
    phrase: 'As a direct result of...,',
    example: 'As a direct result of the new law, fewer people smoke in public.',
  },
  {
    id: 'c-ca-3',
    category: 'cause',
    phrase: 'This inevitably leads to...',
    example: 'This inevitably leads to longer waiting times in hospitals.',
  },
  {
    id: 'c-ex-1',
    category: 'example',
    phrase: 'For instance, ...',
    example: 'For instance, Finland offers free school meals to every pupil.',
  },
  {
    id: 'c-ex-2',
    category: 'example',
    phrase: 'A salient example of this is...',
    example: 'A salient example of this is the rapid growth of electric cars.',
  },
  {
    id: 'c-ex-3',
    category: 'example',
    phrase: 'To illustrate this point, ...',
    example: 'To illustrate this point, consider how quickly news spreads online.',
  },
  {
    id: 'c-cc-1',
    category: 'conclusion',
    phrase: 'To conclude, ...',
    example: 'To conclude, both governments and individuals must act.',
  },
  {
    id: 'c-cc-2',
    category: 'conclusion',
    phrase: 'Taking all factors into consideration, ...',
    example: 'Taking all factors into consideration, the benefits outweigh the drawbacks.',
  },
  {
    id: 'c-cc-3',
    category: 'conclusion',
    phrase: 'In the final analysis, ...',
    example: 'In the final analysis, education is the key to a fairer society.',
  },
];

export const EVERYDAY_PHRASES: readonly Phrase[] = [
  { id: 'g-op-1', category: 'opening', phrase: 'Hi there,', example: 'Hi there, how are you?' },
  {
    id: 'g-op-2',
    category: 'opening',
    phrase: 'I am writing to...',
    example: 'I am writing to ask about the evening classes.',
  },
  {
    id: 'g-op-3',
    category: 'opening',
    phrase: 'Thanks for your message.',
    example: 'Thanks for your message. It was great to hear from you!',
  },
  {
    id: 'g-st-1',
    category: 'stating',
    phrase: 'In my opinion, ...',
    example: 'In my opinion, the film was too long.',
  },
  {
    id: 'g-st-2',
    category: 'stating',
    phrase: 'I think that...',
    example: 'I think that learning a language takes patience.',
  },
  {
    id: 'g-st-3',
    category: 'stating',
    phrase: 'The way I see it, ...',
    example: 'The way I see it, we should leave early to avoid traffic.',
  },
  {
    id: 'g-li-1',
    category: 'linking',
    phrase: 'Also, ...',
    example: 'Also, the hotel has a lovely garden.',
  },
  { id: 'g-li-2', category: 'linking', phrase: 'But', example: 'It was cold, but we had fun.' },
  {
    id: 'g-li-3',
    category: 'linking',
    phrase: 'So',
    example: 'The shop was closed, so we went home.',
  },
  {
    id: 'g-li-4',
    category: 'linking',
    phrase: 'because',
    example: 'I stayed in because it was raining.',
  },
  {
    id: 'g-po-1',
    category: 'polite',
    phrase: 'Could you please...?',
    example: 'Could you please send me the timetable?',
  },
  {
    id: 'g-po-2',
    category: 'polite',
    phrase: 'Would it be possible to...?',
    example: 'Would it be possible to change my booking?',
  },
  {
    id: 'g-po-3',
    category: 'polite',
    phrase: 'I would really appreciate it if...',
    example: 'I would really appreciate it if you could reply by Friday.',
  },
  {
    id: 'g-cl-1',
    category: 'closing',
    phrase: 'Looking forward to hearing from you.',
    example: 'Looking forward to hearing from you soon.',
  },
  { id: 'g-cl-2', category: 'closing', phrase: 'Best wishes,', example: 'Best wishes, Aziza' },
  { id: 'g-cl-3', category: 'closing', phrase: 'Thanks again,', example: 'Thanks again, Bekzod' },
];

export const TRACKS: readonly TrackInfo[] = [
  {
    id: 'ielts',
    labelKey: 'writing.trackIelts',
    modes: ['task2', 'task1', 'free'],
    categories: ['intro', 'addition', 'contrast', 'cause', 'example', 'conclusion'],
    bank: ACADEMIC_CONNECTORS,
    headingKey: 'writing.connectors',
    hintKey: 'writing.connectorsHint',
    placeholderKey: 'writing.placeholder',
  },
  {
    id: 'general',
    labelKey: 'writing.trackGeneral',
    modes: ['email', 'story', 'opinion'],
    categories: ['opening', 'stating', 'linking', 'polite', 'closing'],
    bank: EVERYDAY_PHRASES,
    headingKey: 'writing.phrases',
    hintKey: 'writing.phrasesHint',
    placeholderKey: 'writing.placeholderGeneral',
  },
];

export const trackInfo = (track: Track): TrackInfo => TRACKS.find((t) => t.id === track)!;

export const promptsOf = (mode: WritingMode) => PROMPTS.filter((p) => p.mode === mode);

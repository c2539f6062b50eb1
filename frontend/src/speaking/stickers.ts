// Reaction stickers that the coach's words call up: its catchphrases, some emoji and some
// Uzbek and English phrases. The pictures are the app's own drawings under /stickers/.

export interface Sticker {
  id: string;
  title: string;
  emoji: string;
  /** The accent colour of the card's halo. */
  badgeColor: string;
  /** A picture among the static files; the emoji is shown without one. */
  imageSrc?: string;
}

const picture = (name: string) => `/stickers/${name}.svg`;

export const STICKERS: readonly Sticker[] = [
  {
    id: 'kidding',
    title: 'Hazillashdim!',
    emoji: '🤣',
    badgeColor: 'hsl(45 95% 58%)',
    imageSrc: picture('kidding'),
  },
  {
    id: 'bruh',
    title: 'Bruh...',
    emoji: '💀',
    badgeColor: 'hsl(280 80% 65%)',
    imageSrc: picture('bruh'),
  },
  {
    id: 'facepalm',
    title: 'E, qoyil-e!',
    emoji: '🤦‍♂️',
    badgeColor: 'hsl(14 90% 60%)',
    imageSrc: picture('facepalm'),
  },
  {
    id: 'suspicious',
    title: 'Shubhali...',
    emoji: '🤨',
    badgeColor: 'hsl(38 92% 55%)',
    imageSrc: picture('suspicious'),
  },
  {
    id: 'tea',
    title: 'Choy ichib kel!',
    emoji: '☕',
    badgeColor: 'hsl(160 80% 50%)',
    imageSrc: picture('mug'),
  },
  {
    id: 'cool',
    title: 'Thug Life!',
    emoji: '😎',
    badgeColor: 'hsl(210 95% 62%)',
    imageSrc: picture('shades'),
  },
  {
    id: 'cinema',
    title: 'Absolute Cinema!',
    emoji: '🎬',
    badgeColor: 'hsl(38 96% 56%)',
    imageSrc: picture('cinema'),
  },
  {
    id: 'toast',
    title: 'Qoyil, tabriklayman!',
    emoji: '🥂',
    badgeColor: 'hsl(48 96% 53%)',
    imageSrc: picture('shades'),
  },
  {
    id: 'point',
    title: 'Aynan o‘sha!',
    emoji: '🎯',
    badgeColor: 'hsl(142 76% 45%)',
    imageSrc: picture('point'),
  },
  {
    id: 'red_card',
    title: 'Qizil kartochka!',
    emoji: '🛑',
    badgeColor: 'hsl(0 85% 60%)',
    imageSrc: picture('red-card'),
  },
  {
    id: 'roll_safe',
    title: 'Kallani ishlat!',
    emoji: '🧠',
    badgeColor: 'hsl(190 90% 50%)',
    imageSrc: picture('roll-safe'),
  },
  {
    id: 'subhanallah',
    title: 'Subhanallah...',
    emoji: '🤲',
    badgeColor: 'hsl(160 70% 45%)',
    imageSrc: picture('subhanallah'),
  },
  {
    id: 'loading',
    title: 'Miya yuklanyapti...',
    emoji: '⏳',
    badgeColor: 'hsl(220 70% 60%)',
    imageSrc: picture('loading'),
  },
  {
    id: 'vorpa_no',
    title: 'Yo‘q, bunday emas!',
    emoji: '🙅‍♂️',
    badgeColor: 'hsl(25 95% 55%)',
    imageSrc: picture('vorpa-no'),
  },
  {
    id: 'exit',
    title: 'Eshik u yoqda...',
    emoji: '🚪',
    badgeColor: 'hsl(340 82% 58%)',
    imageSrc: picture('exit'),
  },
  {
    id: 'haram',
    title: 'Grammatikada bu taqiqlangan!',
    emoji: '☝️',
    badgeColor: 'hsl(350 85% 55%)',
    imageSrc: picture('haram'),
  },
  {
    id: 'telepathy',
    title: 'Telepatiya!',
    emoji: '⚡',
    badgeColor: 'hsl(260 85% 65%)',
    imageSrc: picture('telepathy'),
  },
  {
    id: 'zen_dog',
    title: 'Huzur...',
    emoji: '🌅',
    badgeColor: 'hsl(35 85% 55%)',
    imageSrc: picture('zen-dog'),
  },
  {
    id: 'battery',
    title: 'Miya 1%, Til 100%!',
    emoji: '🔋',
    badgeColor: 'hsl(120 70% 45%)',
    imageSrc: picture('mug'),
  },
  {
    id: 'confused_horse',
    title: 'Iye? Nima dedi?!',
    emoji: '🐴',
    badgeColor: 'hsl(30 60% 50%)',
    imageSrc: picture('confused-horse'),
  },
  {
    id: 'thuve_shrug',
    title: 'Qanaqasiga axir?',
    emoji: '🤷‍♂️',
    badgeColor: 'hsl(215 80% 60%)',
    imageSrc: picture('shrug'),
  },
  {
    id: 'vuq_laugh',
    title: 'Yo‘g‘e, rostdanmi?!',
    emoji: '🤣',
    badgeColor: 'hsl(50 95% 55%)',
    imageSrc: picture('vuq-laugh'),
  },
];

const byId = new Map(STICKERS.map((sticker) => [sticker.id, sticker]));

function sticker(id: string): Sticker {
  const found = byId.get(id);
  if (!found) throw new Error(`no sticker ${id}`);
  return found;
}

/**
 * Checked first, in order: any of the characters in the text picks the sticker. Emoji written
 * with or without the variation selector or a gender sign match alike, because the base
 * character is listed.
 */
export const STICKER_EMOJI: ReadonlyArray<readonly [chars: readonly string[], id: string]> = [
  [['🎬', '🍿'], 'cinema'],
  [['🤲'], 'subhanallah'],
  [['🛑', '🟥'], 'red_card'],
  [['🧠', '💡'], 'roll_safe'],
  [['🥂', '🍾'], 'toast'],
  [['🎯'], 'point'],
  [['⚡'], 'telepathy'],
  [['⏳'], 'loading'],
  [['🚪'], 'exit'],
  [['☝'], 'haram'],
  [['🌅'], 'zen_dog'],
  [['😂', '🤣', '😅', '😜'], 'kidding'],
  [['💀', '🗿', '🤡'], 'bruh'],
  [['🤦'], 'facepalm'],
  [['🤨', '🧐', '👀'], 'suspicious'],
  [['☕', '🍵', '😴'], 'tea'],
  [['😎', '🕶', '🔥'], 'cool'],
  [['🐴', '🐎'], 'confused_horse'],
  [['🤷'], 'thuve_shrug'],
  [['🔋'], 'battery'],
];

const APOSTROPHE = "['‘ʻ`]?";

/**
 * Checked second, in order, without regard to case. Each alternative stands between ASCII
 * word boundaries; one that ends in a sign such as "%" only needs no word character after it,
 * since a boundary there would ask for one.
 */
const PATTERN_ROWS: ReadonlyArray<readonly [alternatives: readonly string[], id: string]> = [
  [['absolute cinema', 'cinema', 'shedevr', 'masterpiece'], 'cinema'],
  [['subhanallah', 'inshaallah', 'mashallah'], 'subhanallah'],
  [['qizil kartochka', 'red card', 'qoidabuzarlik'], 'red_card'],
  [['brother eww', 'eww'], 'bruh'],
  [['ekskiuzmi', 'eskiusmi'], 'suspicious'],
  [['kallani ishlat', 'big brain', 'smart move', 'aqlli yechim'], 'roll_safe'],
  [['eshik u yoqda', 'exit sign', 'dars tugadi'], 'exit'],
  [['taqiqlangan', 'haram', 'gunoh'], 'haram'],
  [['telepatiya', 'telepathy', 'bir joydan chiqdi'], 'telepathy'],
  [['huzur', 'sokin nutq', 'ravon nutq'], 'zen_dog'],
  [['miya 1%', 'miya yuklanyapti', 'buffering'], 'loading'],
  [['yo‘q, bunday emas', "yo'q bunday emas", 'not like that'], 'vorpa_no'],
  [['aynan o‘sha', 'aynan osha', 'xuddi shunday', "that's it", 'spot on'], 'point'],
  [['tabriklayman', 'congratulations', 'cheers', 'yutuq'], 'toast'],
];

const LATER_ROWS: ReadonlyArray<readonly [alternatives: readonly string[], id: string]> = [
  [['iye', 'nima dedi', 'tushunarsiz ibora', 'nima degani'], 'confused_horse'],
  [['qanaqasiga', 'qanday tushunish mumkin', 'qanday qilib axir'], 'thuve_shrug'],
];

const FINAL_ROWS: ReadonlyArray<readonly [alternatives: readonly string[], id: string]> = [
  [
    [
      'hazil',
      'hazillashdim',
      'hazillashyapman',
      'hazilakam',
      'kulgili',
      'kulma',
      'xaxa',
      'haha',
      'lol',
      'just kidding',
      'kidding',
      'joke',
    ],
    'kidding',
  ],
  [
    [
      'choy ich',
      'choy ichib',
      'choy damlab',
      'uxlab',
      'uxlab qolding',
      'uygon',
      'uyg‘on',
      'sleeping',
      'wake up',
      'coffee',
      'tea',
    ],
    'tea',
  ],
  [
    [
      'qoyil-e',
      'qoyile',
      'voybo',
      'voy-bo',
      'voy bo',
      'yana o‘sha',
      'yana osha',
      'necha marta',
      'facepalm',
      'again and again',
    ],
    'facepalm',
  ],
  [
    [
      'bruh',
      'jiddiy',
      'jiddiymi',
      'nima deyapsan',
      'nimalar deyapsan',
      'seriously',
      'are you serious',
      'no way',
    ],
    'bruh',
  ],
  [
    [
      'shubhali',
      'qani-qani',
      'qani qani',
      'aldayapsan',
      'tutib oldim',
      'suspicious',
      'side eye',
      'really',
    ],
    'suspicious',
  ],
  [
    [
      'thug life',
      'gap yoq',
      'gap yo‘q',
      'qoyil lekin',
      'tan oldim',
      'prosta super',
      'savage',
      'like a boss',
    ],
    'cool',
  ],
];

const escape = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

function wholeWords(alternatives: readonly string[]): string {
  return alternatives
    .map((alt) => {
      const end = /\w$/.test(alt) ? '\\b' : '(?!\\w)';
      return `\\b${escape(alt)}${end}`;
    })
    .join('|');
}

function row(alternatives: readonly string[], id: string): readonly [RegExp, string] {
  return [new RegExp(wholeWords(alternatives), 'i'), id];
}

/** All phrase patterns in the order they are tried. */
export const STICKER_PATTERNS: ReadonlyArray<readonly [RegExp, string]> = [
  ...PATTERN_ROWS.map(([alternatives, id]) => row(alternatives, id)),
  [
    new RegExp(
      `\\brostdanmi\\b|\\byo${APOSTROPHE}g${APOSTROPHE}e\\b|\\bbunaqasi bo${APOSTROPHE}lmagan\\b`,
      'i',
    ),
    'vuq_laugh',
  ],
  ...LATER_ROWS.map(([alternatives, id]) => row(alternatives, id)),
  [
    new RegExp(`\\btil 100%|\\bo${APOSTROPHE}ylab gapir\\b|\\bavval o${APOSTROPHE}yla`, 'i'),
    'battery',
  ],
  ...FINAL_ROWS.map(([alternatives, id]) => row(alternatives, id)),
];

/** The sticker a coach text calls up, or null. */
export function pickSticker(text: string): Sticker | null {
  const trimmed = text.trim();
  if (trimmed === '') return null;
  for (const [chars, id] of STICKER_EMOJI) {
    if (chars.some((char) => trimmed.includes(char))) return sticker(id);
  }
  for (const [pattern, id] of STICKER_PATTERNS) {
    if (pattern.test(trimmed)) return sticker(id);
  }
  return null;
}

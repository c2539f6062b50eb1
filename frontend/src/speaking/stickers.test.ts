import { existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { STICKERS, pickSticker } from './stickers';

const publicDir = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'public');

describe('pickSticker', () => {
  it.each<[string, string, string | null]>([
    ['blank', '   ', null],
    ['nothing to react to', 'Tell me about your day.', null],
    ['an emoji wins over a phrase', 'Spot on 🔥', 'cool'],
    ['the first emoji row that matches, not the first emoji in the text', 'ha 😂 🎬', 'cinema'],
    ['an emoji with a gender sign', 'Oh no 🤦‍♀️', 'facepalm'],
    ['an emoji without its variation selector', 'Listen ☝ carefully', 'haram'],
    ['an emoji with it', 'Listen ☝️ carefully', 'haram'],
    [
      'a catchphrase row before a later one',
      'Qizil kartochka! Bu grammatikada taqiqlangan!',
      'red_card',
    ],
    ['without regard to case', 'ABSOLUTE CINEMA', 'cinema'],
    ['a phrase must stand alone', 'Teatime is over', null],
    ['an apostrophe letter is a boundary', 'Yo‘q, bunday emas!', 'vorpa_no'],
    ['an optional apostrophe in either form', "Yo'g'e, rostdanmi?!", 'vuq_laugh'],
    ['and without one', 'yoge', 'vuq_laugh'],
    ['a sign at the end of a phrase', 'Miya 1%, hali yuklanmoqda', 'loading'],
    ['a word starting with til 100%', 'Til 100%ga yetdi', 'battery'],
    ['only a boundary before avval o‘yla', 'Avval o‘ylagin, keyin gapir', 'battery'],
    ['battery before kidding', 'Hazil — avval oyla', 'battery'],
    ['kidding before tea', 'Just kidding, drink some tea', 'kidding'],
    ['the last row', 'Like a boss', 'cool'],
    ['a word inside a longer word does not count', 'That was seriouslyish', null],
  ])('%s', (_, text, id) => {
    expect(pickSticker(text)?.id ?? null).toBe(id);
  });
});

describe('the sticker pictures', () => {
  it('are 20 files of our own, two of them shared', () => {
    const pictures = new Map<string, string[]>();
    for (const sticker of STICKERS) {
      expect(sticker.imageSrc).toMatch(/^\/stickers\/[a-z-]+\.svg$/);
      pictures.set(sticker.imageSrc!, [...(pictures.get(sticker.imageSrc!) ?? []), sticker.id]);
    }
    expect(STICKERS).toHaveLength(22);
    expect(pictures.size).toBe(20);
    const shared = [...pictures.values()].filter((ids) => ids.length > 1);
    expect(shared.map((ids) => ids.sort())).toEqual([
      ['tea', 'battery'].sort(),
      ['cool', 'toast'].sort(),
    ]);
    for (const src of pictures.keys()) expect(existsSync(join(publicDir, src)), src).toBe(true);
  });
});

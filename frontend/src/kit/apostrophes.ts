/** Every apostrophe form Uzbek and English are typed with: o‘qimoq, oʻqimoq, o'qimoq, don’t. */
const APOSTROPHES = /[\u2018\u2019\u02bc\u02bb`]/g;

/**
 * The text with every apostrophe form as the ASCII one, for comparing only: what the learner
 * typed is kept as typed.
 */
export function foldApostrophes(text: string): string {
  return text.replace(APOSTROPHES, "'");
}

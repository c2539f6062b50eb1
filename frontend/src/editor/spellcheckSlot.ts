// The editor's one entry to spell checking; the checker, its plugin and its menu live in
// `./spellcheck/`.
export type { SpellRange } from './spellcheck/protocol';
export {
  Spellcheck,
  nextSpellError,
  refreshSpelling,
  spellErrorAt,
  spellcheckKey,
  type SpellError,
  type SpellcheckOptions,
} from './spellcheck/spellcheckPlugin';
export { sharedSpellChecker, type SpellChecker } from './spellcheck/spellChecker';
export { SpellMenu } from './spellcheck/SpellMenu';

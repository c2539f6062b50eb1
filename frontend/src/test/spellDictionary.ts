import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { INITIAL_IGNORED, type FromWorker, type SpellRange } from '../editor/spellcheck/protocol';
import { SpellcheckCore } from '../editor/spellcheck/spellcheckCore';
import { expandWordList } from '../editor/spellcheck/wordTable';

/** The folder of the dictionary-en package: the word list the program ships. */
export const dictionaryFolder = dirname(createRequire(import.meta.url).resolve('dictionary-en'));

export const realAff = () => readFileSync(join(dictionaryFolder, 'index.aff'), 'utf8');
export const realDic = () => readFileSync(join(dictionaryFolder, 'index.dic'), 'utf8');

let expanded: string | null = null;
/** The real word list expanded by its affix rules, as the build ships it. */
export const realWords = () => (expanded ??= expandWordList(realAff(), realDic()));

/** A worker core loaded with the real word list, as the page's client loads it. */
export function loadedCore(): SpellcheckCore {
  const core = new SpellcheckCore();
  const answer = core.handle({
    kind: 'load',
    aff: realAff(),
    words: realWords(),
    ignored: INITIAL_IGNORED,
  });
  if (answer?.kind !== 'ready')
    throw new Error(`the word list did not load: ${JSON.stringify(answer)}`);
  return core;
}

export function checkWith(core: SpellcheckCore, texts: string[]): SpellRange[][] {
  const answer = core.handle({ kind: 'check', id: 1, texts }) as FromWorker;
  if (answer.kind !== 'checked') throw new Error(`unexpected answer ${answer.kind}`);
  return answer.results;
}

export function suggestWith(core: SpellcheckCore, word: string): string[] {
  const answer = core.handle({ kind: 'suggest', id: 1, word }) as FromWorker;
  if (answer.kind !== 'suggested') throw new Error(`unexpected answer ${answer.kind}`);
  return answer.suggestions;
}

/** The misspelt words of one text, as written. */
export function markedIn(core: SpellcheckCore, text: string): string[] {
  return checkWith(core, [text])[0].map(([start, end]) => text.slice(start, end));
}

import { useEffect, useState } from 'react';
import { sharedSpellChecker, type SpellChecker } from '../editor/spellcheck/spellChecker';
import { SPELLABLE_WORD } from './wordHead';

/**
 * Spellings for a looked-up word: the checker's suggestions when it is ready and marks the word,
 * else none. Only plain ASCII words are asked about.
 */
export async function spellingSuggestions(
  word: string,
  checker: SpellChecker = sharedSpellChecker(),
): Promise<string[]> {
  if (!SPELLABLE_WORD.test(word)) return [];
  if (!(await checker.ready())) return [];
  const [ranges] = await checker.check([word]);
  if (!ranges || ranges.length === 0) return [];
  return (await checker.suggest(word)).slice(0, 6);
}

/** The suggestions for `word`, and whether the check for it has answered. */
export function useSpelling(word: string): { word: string; suggestions: string[] } {
  const [answer, setAnswer] = useState<{ word: string; suggestions: string[] }>({
    word: '',
    suggestions: [],
  });
  useEffect(() => {
    let live = true;
    spellingSuggestions(word).then(
      (suggestions) => live && setAnswer({ word, suggestions }),
      () => live && setAnswer({ word, suggestions: [] }),
    );
    return () => {
      live = false;
    };
  }, [word]);
  return answer.word === word ? answer : { word, suggestions: [] };
}

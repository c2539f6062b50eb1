import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import type { Plugin } from 'vite';
import { expandWordList } from './src/editor/spellcheck/wordTable.ts';

// dictionary-en exports only its loader module; its Hunspell files sit beside it.
const folder = dirname(createRequire(import.meta.url).resolve('dictionary-en'));

const readAff = () => readFileSync(join(folder, 'index.aff'), 'utf8');

// The word list with its affix rules applied, made once per build instead of at every start.
let expanded: string | null = null;
const expandedWords = () =>
  (expanded ??= expandWordList(readAff(), readFileSync(join(folder, 'index.dic'), 'utf8')));

const FILES: Record<string, () => string | Uint8Array> = {
  'dict/en.aff': readAff,
  'dict/en.words': expandedWords,
  'dict/README.md': () =>
    'The English Hunspell word list of the dictionary-en package (SCOWL, ' +
    `version ${JSON.parse(readFileSync(join(folder, 'package.json'), 'utf8')).version}), ` +
    'used by the spell checker: its affix rules (en.aff) and its words with those rules ' +
    'applied, one form a line (en.words). Its licence follows.\n\n' +
    readFileSync(join(folder, 'license'), 'utf8'),
};

/** Serves and emits the spell checker's word list as /dict/en.aff and /dict/en.words. */
export function spellcheckDictionary(): Plugin {
  return {
    name: 'pavendor-spellcheck-dictionary',
    configureServer(server) {
      server.middlewares.use((req, res, next) => {
        const file = FILES[(req.url ?? '').split('?')[0].replace(/^\//, '')];
        if (!file) return next();
        res.setHeader('Content-Type', 'text/plain; charset=utf-8');
        res.end(file());
      });
    },
    generateBundle() {
      for (const [fileName, read] of Object.entries(FILES)) {
        this.emitFile({ type: 'asset', fileName, source: read() });
      }
    },
  };
}

import type { FromWorker, ToWorker } from './protocol';
import { SpellcheckCore } from './spellcheckCore';

// The page's lib types `self` as a window; the worker scope needs only these two members.
const scope = self as unknown as {
  onmessage: ((event: MessageEvent<ToWorker>) => void) | null;
  postMessage(message: FromWorker): void;
};

const core = new SpellcheckCore();

scope.onmessage = (event) => {
  const answer = core.handle(event.data);
  if (answer) scope.postMessage(answer);
};

const OPEN = '\u2039\u2039';
const CLOSE = '\u203a\u203a';

export interface SnippetPart {
  text: string;
  marked: boolean;
}

const stripMarkers = (text: string) => text.split(OPEN).join('').split(CLOSE).join('');

/** Splits a search excerpt at its "‹‹…››" marker pairs; stray markers are dropped. */
export function splitSnippet(snippet: string): SnippetPart[] {
  const parts: SnippetPart[] = [];
  let rest = snippet;
  for (;;) {
    const open = rest.indexOf(OPEN);
    if (open < 0) break;
    const close = rest.indexOf(CLOSE, open + OPEN.length);
    if (close < 0) break;
    const before = stripMarkers(rest.slice(0, open));
    const inside = stripMarkers(rest.slice(open + OPEN.length, close));
    if (before !== '') parts.push({ text: before, marked: false });
    if (inside !== '') parts.push({ text: inside, marked: true });
    rest = rest.slice(close + CLOSE.length);
  }
  const tail = stripMarkers(rest);
  if (tail !== '') parts.push({ text: tail, marked: false });
  return parts;
}

export function Snippet({ text }: { text: string }) {
  return (
    <>
      {splitSnippet(text).map((part, i) =>
        part.marked ? <mark key={i}>{part.text}</mark> : <span key={i}>{part.text}</span>,
      )}
    </>
  );
}

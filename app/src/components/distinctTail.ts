// Where a text stops sharing its head with the others of its list: a closed drop-down too narrow for its value keeps
// that tail whole and cuts the head, so that groups whose long names differ only at their ends are told apart.

/** Characters after which a new word starts (an opening bracket starts one itself). */
const WORD_END = /[\s\-_./,:;|·)\]]/u;

/** The index in texts[index] from which its tail tells it apart from every other text: the start of the word in
 * which it first differs from the one it shares the longest head with; 0 where no other shares its first word. */
export function distinctTailFrom(texts: readonly string[], index: number): number {
  const text = texts[index] ?? "";
  // The longest head shared so far: another text is looked at only where it shares one character more.
  let shared = 0;
  let head = "";
  for (let i = 0; i < texts.length; i++) {
    const other = texts[i];
    if (i === index || other.charCodeAt(shared) !== text.charCodeAt(shared) || !other.startsWith(head)) continue;
    let n = shared + 1;
    const most = Math.min(other.length, text.length);
    while (n < most && other.charCodeAt(n) === text.charCodeAt(n)) n++;
    shared = n;
    head = text.slice(0, shared);
  }
  if (shared >= text.length) return 0;
  let from = shared;
  while (from > 0 && !WORD_END.test(text[from - 1])) from--;
  return from;
}

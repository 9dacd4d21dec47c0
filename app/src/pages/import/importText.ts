// Pure pieces of the import page: the line count and how an opened file joins the text.
export const MAX_IMPORT_FILE = 5_242_880;

export function lineCount(text: string): number {
  return text.split(/\r?\n/).filter((line) => line.trim() !== "").length;
}

export function appendFileText(current: string, content: string): string {
  return current.trim() ? current.replace(/\s+$/, "") + "\n" + content : content;
}

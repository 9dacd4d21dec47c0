import codes from "./flagCodes.json";

const FLAG_CODES = new Set<string>(codes);

export function flagUrl(code: string | null | undefined): string | null {
  const c = (code ?? "").trim().toLowerCase();
  return /^[a-z]{2}$/.test(c) && FLAG_CODES.has(c) ? `/flags/${c}.svg` : null;
}

export function Flag({ code, withCode = true, title }: { code?: string | null; withCode?: boolean; title?: string }) {
  if (!code) return null;
  const url = flagUrl(code);
  if (!url && !withCode) return null;
  return (
    <span className="flag-code" title={title}>
      {url && <img className="flag" src={url} width={20} height={15} alt="" aria-hidden="true" />}
      {withCode && code.trim().toUpperCase()}
    </span>
  );
}

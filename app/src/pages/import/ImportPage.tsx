// Import: paste or open proxies in any accepted format, import them in one call, and read the report.
import { memo, useEffect, useMemo, useRef, useState, type ChangeEvent, type ClipboardEvent, type FormEvent } from "react";
import { api } from "../../bridge/api";
import { errorText } from "../../bridge/bridge";
import type { GroupCount, ImportReport } from "../../bridge/proxyTypes";
import { Breakable } from "../../components/Breakable";
import { Button } from "../../components/Button";
import { GroupField } from "../../components/GroupField";
import { Icon } from "../../components/Icon";
import { formatBytes, formatNumber } from "../../format/format";
import { navigate } from "../../frame/routes";
import { useTranslate } from "../../i18n/react";
import { useApp } from "../../state/AppContext";
import { useLive } from "../../state/useLive";
import { MAX_IMPORT_FILE, TEXT_TOO_BIG, appendFileText, lineCount, overTextLimit, refusals } from "./importText";

const ERRORS_SHOWN = 200;
const EXAMPLE_IP = "203.0.113.24";
const EXAMPLE_IP_AUTH = "198.51.100.7";
const WIDE = "(min-width: 901px)";
// A paste this long goes in as an opened file does, not through the browser's own insert and its undo history.
const LARGE_PASTE = 65_536;

type TextBoxProps = {
  value: string;
  disabled: boolean;
  placeholder: string;
  /** Takes the new text, or refuses it (false) so that the box keeps the one it had. */
  onText: (next: string) => boolean;
};

/** The import text's box, drawn again only when its own props change: with megabytes in it, each draw reads them. */
const TextBox = memo(function TextBox({ value, disabled, placeholder, onText }: TextBoxProps) {
  const box = useRef<HTMLTextAreaElement>(null);
  // Where the caret goes once a paste taken in whole is drawn.
  const caret = useRef<number | null>(null);
  useEffect(() => {
    if (caret.current === null || !box.current) return;
    box.current.setSelectionRange(caret.current, caret.current);
    caret.current = null;
  }, [value]);
  const paste = (e: ClipboardEvent<HTMLTextAreaElement>) => {
    const pasted = e.clipboardData.getData("text/plain");
    const el = e.currentTarget;
    const next = el.value.slice(0, el.selectionStart) + pasted + el.value.slice(el.selectionEnd);
    // A text over the limit never lands in the box, not even for one draw.
    if (pasted.length < LARGE_PASTE && !overTextLimit(next)) return;
    e.preventDefault();
    if (onText(next)) caret.current = el.selectionStart + pasted.length;
  };
  return (
    <textarea
      ref={box}
      id="imp-text"
      className="input textarea-big mono"
      spellCheck={false}
      autoComplete="off"
      disabled={disabled}
      aria-describedby="imp-hint"
      placeholder={placeholder}
      value={value}
      onPaste={paste}
      onChange={(e) => onText(e.target.value)}
    />
  );
});

/** The count of filled lines, made once per change of text and after it is drawn, not during each draw. */
function useLineCount(text: string): number {
  const [counted, setCounted] = useState({ text: "", lines: 0 });
  useEffect(() => {
    if (text === counted.text) return;
    const id = window.setTimeout(() => setCounted({ text, lines: lineCount(text) }));
    return () => window.clearTimeout(id);
  }, [text, counted.text]);
  return counted.lines;
}

export function ImportPage() {
  const t = useTranslate();
  const { toast } = useApp();
  const [text, setText] = useState("");
  const [group, setGroup] = useState("");
  const [plain, setPlain] = useState<"socks5" | "http">("socks5");
  const [importing, setImporting] = useState(false);
  const [reading, setReading] = useState(false);
  const [report, setReport] = useState<ImportReport | null>(null);
  const [importError, setImportError] = useState<string | null>(null);
  const [groups, setGroups] = useState<GroupCount[]>([]);
  const [hintOpen, setHintOpen] = useState<boolean | null>(null);
  const [wide, setWide] = useState(() => window.matchMedia?.(WIDE).matches ?? true);
  const fileInput = useRef<HTMLInputElement>(null);
  const reportRef = useRef<HTMLDivElement>(null);
  const live = useLive();
  // Each report takes focus once it is drawn (a frame asked for at the answer could come before the render).
  const [reported, setReported] = useState(0);
  useEffect(() => {
    if (reported > 0) reportRef.current?.focus();
  }, [reported]);

  useEffect(() => {
    live(api.groups() as Promise<GroupCount[]>).then(setGroups, () => undefined);
    const query = window.matchMedia?.(WIDE);
    if (!query) return;
    const follow = () => setWide(query.matches);
    query.addEventListener("change", follow);
    return () => query.removeEventListener("change", follow);
  }, [live]);

  // The latest text, for a file read that ends after later changes.
  const textNow = useRef(text);
  useEffect(() => {
    textNow.current = text;
  }, [text]);
  // Stable, so that the box is not drawn again for a change elsewhere on the page.
  const takeText = useMemo(
    () => (next: string) => {
      if (overTextLimit(next)) {
        setImportError(TEXT_TOO_BIG);
        return false;
      }
      setText(next);
      return true;
    },
    [],
  );

  const pw = t("import.password");
  const lines = useLineCount(text);
  const filled = useMemo(() => /\S/.test(text), [text]);
  const refused = report ? refusals(report) : null;

  const openFile = async (e: ChangeEvent<HTMLInputElement>) => {
    const file = e.target.files?.[0];
    e.target.value = "";
    if (!file) return;
    if (file.size > MAX_IMPORT_FILE) {
      toast(t("import.fileTooBig", { name: file.name, size: formatBytes(file.size), max: formatBytes(MAX_IMPORT_FILE) }), "error");
      return;
    }
    setReading(true);
    const content = await live(file.text().catch(() => null));
    setReading(false);
    if (content === null) {
      toast(t("import.fileError", { name: file.name }), "error");
      return;
    }
    if (!takeText(appendFileText(textNow.current, content))) return;
    setReport(null);
    toast(t("import.fileOpened", { name: file.name }), "info");
  };

  const submit = async (e?: FormEvent) => {
    e?.preventDefault();
    if (!filled || importing) return;
    setImporting(true);
    setImportError(null);
    setReport(null);
    try {
      const answer = (await live(api.importProxies(text, group.trim() || null, plain))) as ImportReport;
      setReport(answer);
      // Quiet: the report takes focus under its figures, which say the count once.
      if (answer.added > 0) toast(t("import.added", { count: formatNumber(answer.added) }), "success", { quiet: true });
      if (answer.errors.length === 0 && answer.added > 0) setText("");
      setReported((n) => n + 1);
    } catch (failure) {
      setImportError(errorText(failure));
    }
    setImporting(false);
  };

  const examples: [string, string][] = [
    [t("import.ex.plain"), `${EXAMPLE_IP}:8080`],
    [t("import.ex.plainAuth"), `${EXAMPLE_IP}:8080:user:${pw}`],
    [t("import.ex.authPlain"), `user:${pw}@${EXAMPLE_IP}:8080`],
    [t("import.ex.link"), "ss:// vmess:// vless:// trojan:// hysteria2:// tuic://"],
    ["WireGuard", t("import.ex.wireguard")],
    ["Subscription", t("import.ex.subscription")],
    ["Clash", t("import.ex.clash")],
  ];

  return (
    <div className="page">
      <div className="page__head">
        <h1 className="page__title">{t("nav.import")}</h1>
      </div>
      <form className="import-grid" onSubmit={(e) => void submit(e)}>
        <section className="card import-main">
          <div className="field__row">
            <label className="field__label field--grow" htmlFor="imp-text">
              {t("import.textLabel")}
            </label>
            <span className="muted" aria-live="polite">
              {lines > 0 ? t("import.lines", { count: formatNumber(lines) }) : ""}
            </span>
          </div>
          <TextBox value={text} disabled={importing} onText={takeText}
            placeholder={`${EXAMPLE_IP}:8080\nuser:${pw}@${EXAMPLE_IP_AUTH}:1080\nvless://…`} />
          <div className="import-opts">
            <div className="field">
              <label className="field__label" htmlFor="imp-group">
                {t("import.groupLabel")}
              </label>
              <GroupField
                id="imp-group"
                listLabel={t("import.groupLabel")}
                placeholder={t("import.groupPlaceholder")}
                groups={groups}
                value={group}
                onChange={setGroup}
              />
            </div>
            <fieldset className="field">
              <legend className="field__label">{t("import.plainLegend")}</legend>
              <div className="segmented">
                {(["socks5", "http"] as const).map((k) => (
                  <label key={k} className="segmented__item">
                    <input type="radio" name="imp-plain" value={k} checked={plain === k} onChange={() => setPlain(k)} />
                    {k === "socks5" ? "SOCKS5" : "HTTP"}
                  </label>
                ))}
              </div>
            </fieldset>
          </div>
          <div className="import-actions">
            <input
              ref={fileInput}
              type="file"
              hidden
              aria-label={t("import.chooseFile")}
              accept=".txt,.conf,.yaml,.yml,.json,text/plain"
              onChange={(e) => void openFile(e)}
            />
            <Button icon="upload_file" label={t("import.openFile")} busy={reading} disabled={importing || reading}
              onClick={() => fileInput.current?.click()} />
            {text !== "" && (
              <Button variant="ghost" icon="backspace" label={t("import.clear")} disabled={importing}
                onClick={() => {
                  setText("");
                  setReport(null);
                }} />
            )}
            <Button type="submit" variant="primary" wide icon="playlist_add" label={t(importing ? "import.busy" : "import.submit")}
              busy={importing} disabled={importing || !filled} />
          </div>
          {importError && (
            <div className="banner banner--error" role="alert">
              <Icon name="error" />
              <div className="banner__body">
                <p className="banner__title">{t("import.failed")}</p>
                <p>{importError}</p>
              </div>
            </div>
          )}
          {report && refused && (
            // Not a live region: each of its rows would be read out. It takes focus named by its three figures, one
            // line; the table is there to be read on.
            <div className="import-result" role="region" aria-labelledby="imp-res-added imp-res-dup imp-res-errors"
              tabIndex={-1} ref={reportRef}>
              <div className="result-stats">
                <p className="result-stat result-stat--ok" id="imp-res-added">
                  <Icon name="check_circle" /> {t("import.resAdded")} <strong>{formatNumber(report.added)}</strong>
                </p>
                <p className="result-stat" id="imp-res-dup">
                  {t("import.resDup")} <strong>{formatNumber(report.duplicates)}</strong>
                </p>
                <p className={`result-stat${refused.total ? " result-stat--bad" : ""}`} id="imp-res-errors">
                  {refused.total > 0 && <Icon name="warning" />} {t("import.resErrors")}{" "}
                  <strong>{formatNumber(refused.total)}</strong>
                </p>
              </div>
              {refused.total > 0 && (
                <table className="err-table">
                  <caption className="sr-only">{t("import.errCaption")}</caption>
                  <thead>
                    <tr>
                      <th scope="col">{t("import.errLine")}</th>
                      <th scope="col">{t("import.errText")}</th>
                      <th scope="col">{t("import.errReason")}</th>
                    </tr>
                  </thead>
                  <tbody>
                    {refused.listed.slice(0, ERRORS_SHOWN).map((e, i) => (
                      <tr key={i}>
                        <td>{formatNumber(e.line)}</td>
                        <td className="mono cell-ellipsis" title={e.text}>
                          {e.text}
                        </td>
                        <td>{e.reason}</td>
                      </tr>
                    ))}
                  </tbody>
                </table>
              )}
              {refused.total > ERRORS_SHOWN && <p className="muted">{t("import.first200")}</p>}
              {report.added > 0 && <Button icon="dns" label={t("import.viewList")} onClick={() => navigate("proxies")} />}
            </div>
          )}
        </section>
        <details
          id="imp-hint"
          className="card import-hint"
          open={hintOpen ?? wide}
          onToggle={(e) => {
            const open = (e.currentTarget as HTMLDetailsElement).open;
            if (open !== (hintOpen ?? wide)) setHintOpen(open);
          }}
        >
          <summary className="import-hint__summary">
            <Icon name="help" /> {t("import.hintTitle")}
          </summary>
          <dl className="hint-list">
            {examples.map(([term, example]) => (
              <div key={term}>
                <dt>{term}</dt>
                <dd className="mono" dir="ltr">
                  <Breakable text={example} />
                </dd>
              </div>
            ))}
          </dl>
          <p className="muted">{t("import.hintNote")}</p>
        </details>
      </form>
    </div>
  );
}

// The bypass list: patterns that always go direct, checked line by line before they are saved.
import { useState } from "react";
import type { Routing } from "../../bridge/types";
import { Button } from "../../components/Button";
import { Icon } from "../../components/Icon";
import { useTranslate } from "../../i18n/react";
import { translateNow } from "../../i18n/runtime";
import { DEFAULT_BYPASS, MAX_BYPASS, joinBypass, parseBypassText } from "./validators";

const cleanLines = (text: string) => text.split("\n").map((l) => l.trim()).filter(Boolean).join("\n");

export function BypassCard({ routing, saving, save }: {
  routing: Routing;
  saving: boolean;
  save: (next: Routing, successText?: string) => Promise<boolean>;
}) {
  const t = useTranslate();
  const [text, setText] = useState(() => joinBypass(routing.bypass));
  const [error, setError] = useState<string | null>(null);
  const defaultText = joinBypass(DEFAULT_BYPASS);
  const changed = joinBypass(routing.bypass) !== cleanLines(text);

  const saveList = async () => {
    const parsed = parseBypassText(text);
    if (parsed.bad.length > 0) {
      setError(t("rules.bypassErr", { line: parsed.bad[0].line, value: parsed.bad[0].value }));
      return;
    }
    if (parsed.tooMany) {
      setError(t("rules.bypassTooMany", { max: MAX_BYPASS }));
      return;
    }
    setError(null);
    if (await save({ ...routing, bypass: parsed.list }, translateNow("rules.bypassSaved"))) setText(joinBypass(parsed.list));
  };

  return (
    <section className="card rules-card" aria-labelledby="rules-bypass">
      <div className="card__head">
        <h2 className="card__title" id="rules-bypass">{t("rules.bypassTitle")}</h2>
      </div>
      <div className="field">
        <label className="field__label" htmlFor="rules-bypass-text">{t("rules.bypassLabel")}</label>
        <textarea
          id="rules-bypass-text"
          className="input mono rules-bypass"
          dir="ltr"
          rows={8}
          spellCheck={false}
          autoComplete="off"
          value={text}
          aria-invalid={error !== null || undefined}
          aria-describedby="rules-bypass-hint"
          onChange={(e) => {
            setText(e.target.value);
            setError(null);
          }}
        />
        <p className="field__hint" id="rules-bypass-hint">{t("rules.bypassHint")}</p>
        {error !== null && (
          <p className="form-alert" role="alert">
            <Icon name="error" />
            {error}
          </p>
        )}
      </div>
      <div className="set-actions">
        <Button variant="primary" icon="check" label={t("rules.bypassSave")} disabled={saving || !changed} onClick={() => void saveList()} />
        <Button
          icon="refresh"
          label={t("rules.bypassReset")}
          disabled={saving || text === defaultText}
          onClick={() => {
            setText(defaultText);
            setError(null);
          }}
        />
      </div>
    </section>
  );
}

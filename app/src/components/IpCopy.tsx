import { useTranslate } from "../i18n/react";
import { Breakable } from "./Breakable";
import { useApp } from "../state/AppContext";

/** Puts text on the clipboard; true when it got there. */
export async function copyText(text: string): Promise<boolean> {
  if (typeof navigator !== "undefined" && navigator.clipboard?.writeText) {
    try {
      await navigator.clipboard.writeText(text);
      return true;
    } catch {
      // Fall through to the older copy command.
    }
  }
  if (typeof document === "undefined") return false;
  const area = document.createElement("textarea");
  area.value = text;
  area.readOnly = true;
  area.style.position = "fixed";
  area.style.opacity = "0";
  area.style.insetInlineStart = "-9999px";
  document.body.appendChild(area);
  try {
    area.select();
    return document.execCommand("copy");
  } catch {
    return false;
  } finally {
    area.remove();
  }
}

export function IpCopy({ ip, className, tabIndex }: { ip: string; className?: string; tabIndex?: number }) {
  const t = useTranslate();
  const { toast } = useApp();
  const copy = async () => {
    if (await copyText(ip)) toast(t("ip.copied", { ip }), "success");
    else toast(t("ip.copyFailed"), "error");
  };
  return (
    <button
      type="button"
      className={["ip-copy", "mono", className ?? ""].filter(Boolean).join(" ")}
      dir="ltr"
      title={t("ip.copy")}
      aria-label={t("ip.copyLabel", { ip })}
      tabIndex={tabIndex}
      onClick={copy}
    >
      <Breakable text={ip} />
    </button>
  );
}

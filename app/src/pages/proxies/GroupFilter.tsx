// The group filter of the proxy list: a button with a list of its own (DropDown), drawn only where it is seen,
// instead of the window's native drop-down. WebKit measures the text of every option of a native drop-down at each
// change of its style (its focus, a blur): ten thousand groups of long Vietnamese names held the page more than half
// a second at each, and several seconds for one choice. Focus stays on the button; the open list marks an entry with
// the keys or the pointer, and Return or a click chooses it.
import { useMemo } from "react";
import type { GroupCount } from "../../bridge/proxyTypes";
import { DropDown } from "../../components/DropDown";
import { useTextDropDown } from "../../components/useTextDropDown";
import { formatNumber } from "../../format/format";
import { useLanguage, useTranslate } from "../../i18n/react";

const BUTTON_ID = "px-group";

export function GroupFilter({ value, groups, onChange }: { value: string; groups: readonly GroupCount[]; onChange: (group: string) => void }) {
  const t = useTranslate();
  const language = useLanguage();

  // Entry 0 is every group (the empty value), entry i the group i - 1; each group's text with its count.
  const labels = useMemo(
    () => [t("proxies.allGroups"), ...groups.map((g) => `${g.name} (${formatNumber(g.count, 0, language)})`)],
    [groups, t, language],
  );
  const valueAt = (index: number) => (index === 0 ? "" : groups[index - 1].name);
  // -1 while the groups read do not list the chosen one (the list page then moves or drops it): its name is shown.
  const chosenIndex = useMemo(() => {
    if (value === "") return 0;
    const at = groups.findIndex((g) => g.name === value);
    return at < 0 ? -1 : at + 1;
  }, [groups, value]);
  const shownText = chosenIndex >= 0 ? labels[chosenIndex] : value;

  const drop = useTextDropDown(BUTTON_ID, labels, chosenIndex, (index) => onChange(valueAt(index)));

  return (
    <div className="field">
      <label className="field__label" id={`${BUTTON_ID}-label`} htmlFor={BUTTON_ID}>
        {t("proxies.group")}
      </label>
      <div className="picker picker--wide group-filter">
        <DropDown drop={drop} value={value} text={shownText} />
      </div>
    </div>
  );
}

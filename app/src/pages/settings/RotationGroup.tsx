// The group the rotation takes its proxies from: a button with a list of its own (DropDown), drawn only where it is
// seen, as the list page's group filter. A native drop-down of every group made WebKit measure each option's text at
// every change of the page's style: with ten thousand groups, a click on any other setting showed its new state two
// seconds later.
import { useMemo } from "react";
import { DropDown } from "../../components/DropDown";
import { useTextDropDown } from "../../components/useTextDropDown";
import { useLanguage, useTranslate } from "../../i18n/react";
import { groupOptions, withStoredGroup, type GroupCount } from "./settingsForm";

export function RotationGroup({ id, value, groups, onChange }: {
  id: string;
  /** The stored group, null for every group. */
  value: string | null;
  groups: readonly GroupCount[];
  onChange: (group: string | null) => void;
}) {
  const t = useTranslate();
  const locale = useLanguage();
  // The groups' entries are made once per list read, not at each choice.
  const listed = useMemo(() => groupOptions(groups, t, locale), [groups, t, locale]);
  const options = useMemo(() => withStoredGroup(listed, groups, value, t), [listed, groups, value, t]);
  const texts = useMemo(() => options.map((o) => o.text), [options]);
  const chosen = useMemo(() => options.findIndex((o) => o.value === (value ?? "")), [options, value]);
  const drop = useTextDropDown(id, texts, chosen, (index) => {
    const group = options[index].value;
    onChange(group === "" ? null : group);
  });
  const shownText = texts[chosen] ?? "";
  return (
    <div className="picker picker--wide group-filter">
      <DropDown drop={drop} value={value ?? ""} text={shownText} />
    </div>
  );
}

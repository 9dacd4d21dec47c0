// The cap of one bulk edit or copy, said before the user acts: shown beside the two buttons it disables (which it
// describes) and said once to screen readers when the selection goes past it.
import { useEffect } from "react";
import { TOO_MANY_CHOSEN } from "../../bridge/proxyTypes";
import { useAnnounce } from "../../frame/Announcer";

export const CHOSEN_CAP_ID = "px-chosen-cap";

export function ChosenCap() {
  const announce = useAnnounce();
  useEffect(() => announce(TOO_MANY_CHOSEN), [announce]);
  return (
    <p id={CHOSEN_CAP_ID} className="actions-bar__cap">
      {TOO_MANY_CHOSEN}
    </p>
  );
}

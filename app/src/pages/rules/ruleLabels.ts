// Text keys and icons of the rule kinds and actions.
import type { IconName } from "../../components/Icon";
import type { RuleAction, RuleKind } from "./validators";

export const KIND_LABEL: Record<RuleKind, string> = { app: "rules.kindApp", domain: "rules.kindDomain", ip: "rules.kindIp" };
export const ACTION_LABEL: Record<RuleAction, string> = { proxy: "rules.actProxy", direct: "rules.actDirect", block: "rules.actBlock" };
export const ACTION_ICON: Record<RuleAction, IconName> = { proxy: "vpn_lock", direct: "muiTenPhai", block: "block" };

export const kindIcon = (kind: RuleKind, android: boolean): IconName =>
  kind === "app" ? (android ? "mobile" : "desktop_windows") : kind === "domain" ? "language" : "lan";

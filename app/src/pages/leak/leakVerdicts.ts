// Verdicts of the leak test report: pass, warning or unknown for the exit IP, IPv6 and DNS.
export interface LeakReport {
  exitIp: string | null;
  expectedIp: string | null;
  ipMatchesProxy: boolean | null;
  ipv6Leak: boolean | null;
  ipv6Address: string | null;
  dnsViaProxy: boolean;
  notes: string[];
}

export type Verdict = "ok" | "warn" | "unknown";

export function verdicts(r: LeakReport): { ip: Verdict; v6: Verdict; dns: Verdict; warnings: number } {
  const ip: Verdict = r.ipMatchesProxy === null ? "unknown" : r.ipMatchesProxy ? "ok" : "warn";
  const v6: Verdict = r.ipv6Leak === null ? "unknown" : r.ipv6Leak ? "warn" : "ok";
  const dns: Verdict = r.dnsViaProxy ? "ok" : "warn";
  return { ip, v6, dns, warnings: [ip, v6, dns].filter((v) => v === "warn").length };
}

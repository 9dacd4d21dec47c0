// @vitest-environment node
// One table of rule values judged by the page's validators and, when KAVREL_DEV names the kavrel-dev program,
// by the back end too, so the two can never disagree on what a rule value is.
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { parseBypassLine, validateRuleValue, type RuleKind } from "../../src/pages/rules/validators";

type Case = [RuleKind | "bypass", string, string | null];
const table = JSON.parse(readFileSync(new URL("./rule-values.json", import.meta.url), "utf8")) as { cases: Case[] };

function front(kind: Case[0], text: string): string | null {
  const r = kind === "bypass" ? parseBypassLine(text) : validateRuleValue(kind, text);
  return r.ok ? r.value : null;
}

function back(program: string, kind: Case[0], text: string): string | null {
  try {
    return execFileSync(program, ["rule-value", kind, text], { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] }).trim();
  } catch {
    return null;
  }
}

describe("rule values", () => {
  it.each(table.cases)("page: %s %j gives %j", (kind, text, expected) => {
    expect(front(kind, text)).toBe(expected);
  });
  const program = process.env.KAVREL_DEV;
  it.skipIf(!program).each(table.cases)("back end: %s %j gives %j", (kind, text, expected) => {
    expect(back(program!, kind, text)).toBe(expected);
  });
});

// @vitest-environment node
// The page refuses more chosen ids than the back end takes, with the back end's own words: when KAVREL_DEV names
// the kavrel-dev program, the same selections go through the real command dispatcher, so the page's cap and its
// refusal can never drift from the back end's.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { MAX_CHOSEN, TOO_MANY_CHOSEN } from "../../src/bridge/proxyTypes";

type Answer = { command: string; ok?: unknown; error?: string };

// Each command line's answer from a back end on an empty data folder of its own.
function backEnd(program: string, lines: string[]): Answer[] {
  const home = mkdtempSync(join(tmpdir(), "kavrel-cap-"));
  try {
    const out = execFileSync(program, ["invoke", "--data", join(home, "data"), "--seal-key", join(home, "seal.key")], {
      input: lines.join("\n") + "\n",
      encoding: "utf8",
      maxBuffer: 64 * 1024 * 1024,
      env: { ...process.env, HOME: home, XDG_DATA_HOME: join(home, "data"), XDG_CONFIG_HOME: join(home, "config") },
    });
    return out
      .split("\n")
      .filter((line) => line.startsWith("{"))
      .map((line) => JSON.parse(line) as Answer)
      .filter((answer) => answer.command !== undefined);
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
}

describe("the cap on chosen ids", () => {
  const program = process.env.KAVREL_DEV;
  it.skipIf(!program).each([
    ["copy_proxies", {}],
    ["bulk_edit_proxies", { edit: {} }],
  ])(
    "is the back end's: %s takes the page's most ids, repeats counted, and refuses one more as the page does",
    (command, rest) => {
      const ids = (n: number) => Array.from({ length: n }, (_, i) => 1 + (i % 5));
      const line = (n: number) => `${command} ${JSON.stringify({ ids: ids(n), ...rest })}`;
      const [most, more] = backEnd(program!, [line(MAX_CHOSEN), line(MAX_CHOSEN + 1)]);
      expect(most.command).toBe(command);
      expect(most.error).not.toBe(TOO_MANY_CHOSEN);
      expect(more).toEqual({ command, error: TOO_MANY_CHOSEN });
    },
    60_000,
  );
});

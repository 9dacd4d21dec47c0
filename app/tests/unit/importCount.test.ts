// @vitest-environment node
// The Import page's count of refused lines: the back end lists the first refusals and sums up the rest in one
// closing entry. When KAVREL_DEV names the kavrel-dev program, the back end's own import is counted too.
import { execFileSync } from "node:child_process";
import { describe, expect, it } from "vitest";
import { MAX_LISTED_REFUSALS, unlistedReason, type ImportReport } from "../../src/bridge/proxyTypes";
import { refusals } from "../../src/pages/import/importText";

const entry = (line: number, reason = "Không nhận ra định dạng") => ({ line, text: `x${line}`, reason });
const listed = (n: number) => Array.from({ length: n }, (_, i) => entry(i + 1));
const report = (errors: ImportReport["errors"]): ImportReport => ({ added: 0, duplicates: 0, errors });

describe("refused lines", () => {
  it.each([
    ["none", [], 0, 0],
    ["a few", listed(3), 3, 3],
    ["exactly the listed ones", listed(MAX_LISTED_REFUSALS), MAX_LISTED_REFUSALS, MAX_LISTED_REFUSALS],
    ["one more", [...listed(MAX_LISTED_REFUSALS), entry(10_001, unlistedReason(1))], MAX_LISTED_REFUSALS, 10_001],
    ["a hundred thousand", [...listed(MAX_LISTED_REFUSALS), entry(10_001, unlistedReason(90_000))], MAX_LISTED_REFUSALS, 100_000],
    // A closing text anywhere but after the listed ones is an ordinary entry.
    ["a look-alike reason early", [entry(1, unlistedReason(5))], 1, 1],
  ] as const)("%s", (_, errors, shown, total) => {
    const r = refusals(report([...errors]));
    expect(r.listed.length).toBe(shown);
    expect(r.total).toBe(total);
  });

  const program = process.env.KAVREL_DEV;
  it.skipIf(!program)("counts every line the back end refuses", () => {
    const lines = Array.from({ length: 12_345 }, (_, i) => `khong-hop-le-${i}`).join("\n");
    const out = execFileSync(program!, ["import"], { input: lines, encoding: "utf8", maxBuffer: 1 << 28 });
    const { failures } = JSON.parse(out) as { failures: ImportReport["errors"] };
    expect(refusals(report(failures)).total).toBe(12_345);
  });
});

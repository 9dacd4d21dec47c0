// @vitest-environment node
// The page's held list against the back end's own list_proxies after each kind of write, on a real store through
// the real dispatcher (kavrel-dev invoke, one process for the whole session, as kavrel keeps one store open): the
// list is read whole once, then follows every write by the rows it touched; a whole read tells the store's count
// before its rows. Runs when KAVREL_DEV names the kavrel-dev program.
import { execFileSync, spawn, type ChildProcessWithoutNullStreams } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import type { ProxyRows } from "../../src/bridge/proxyRows";
import type { ProxyRow } from "../../src/bridge/proxyTypes";

interface Line {
  command?: string;
  ok?: unknown;
  error?: string;
  event?: string;
}

// The back end: each command line's answer in turn; events aside.
const backEnd = vi.hoisted(() => ({
  send: (cmd: string, args: object): Promise<unknown> => Promise.reject(new Error(`no back end for ${cmd} ${JSON.stringify(args)}`)),
  wholeReads: 0,
}));

vi.mock("../../src/bridge/bridge", () => ({
  invokeCommand: (cmd: string, args: object) => backEnd.send(cmd, args),
  invokeCommandText: async (cmd: string, args: object) => {
    if (cmd === "list_proxies") backEnd.wholeReads += 1;
    return [JSON.stringify(await backEnd.send(cmd, args))];
  },
  // The shell reads the store's revision without the store; here the back end tells it.
  storeRevision: async () => ((await backEnd.send("proxy_changes", { since: Number.MAX_SAFE_INTEGER })) as { revision: number }).revision,
  onLocked: () => () => undefined,
  appVersion: async () => "test",
}));

const { wholeList, listProxies } = await import("../../src/bridge/heldList");

const program = process.env.KAVREL_DEV;

describe.skipIf(!program)("the held list against the store", () => {
  let dir = "";
  let child: ChildProcessWithoutNullStreams;
  const answers: ((line: Line) => void)[] = [];
  const events: Line[] = [];

  beforeAll(() => {
    dir = mkdtempSync(join(tmpdir(), "kavrel-held-"));
    const engine = process.env.KAVREL_SING_BOX ? ["--engine", process.env.KAVREL_SING_BOX] : [];
    child = spawn(program!, ["invoke", "--data", join(dir, "data"), "--seal-key", join(dir, "seal.key"), ...engine]);
    createInterface({ input: child.stdout }).on("line", (text) => {
      const line = JSON.parse(text) as Line;
      if (line.event) events.push(line);
      else answers.shift()?.(line);
    });
    backEnd.send = (cmd, args) =>
      new Promise((resolve, reject) => {
        answers.push((line) => (line.error !== undefined ? reject(new Error(line.error)) : resolve(line.ok)));
        child.stdin.write(`${cmd} ${JSON.stringify(args)}\n`);
      });
  });
  afterAll(() => {
    child?.stdin.end();
    child?.kill();
    rmSync(dir, { recursive: true, force: true });
  });

  const send = <T,>(cmd: string, args: object = {}) => backEnd.send(cmd, args) as Promise<T>;
  const stored = (filter: object = {}) => send<ProxyRow[]>("list_proxies", { filter });
  const ids = async (filter: object = {}) => (await stored(filter)).map((r) => r.id);
  const rows = (list: ProxyRows) => list.slice();
  const lines = (from: number, count: number, port = 1) =>
    Array.from({ length: count }, (_, i) => `127.0.${(from + i) >> 8}.${(from + i) & 255}:${port}`).join("\n");
  const checked = async (chosen: number[]) => {
    const before = events.filter((e) => e.event === "check-done").length;
    await send("check_proxies", { ids: chosen });
    await vi.waitFor(() => expect(events.filter((e) => e.event === "check-done").length).toBe(before + 1), { timeout: 60_000, interval: 50 });
  };

  // Each write as the page sends it, in the order a session makes them.
  const writes: [string, () => Promise<unknown>][] = [
    ["an import", () => send("import_proxies", { text: lines(1, 40), group: "Lô 1", defaultPlain: "socks5" })],
    ["an edit of a name", async () => send("update_proxy", { id: (await ids())[3], name: "đổi tên", group: "Lô 1", note: "ghi chú" })],
    ["a proxy added", () => send("add_proxy_link", { link: "socks5://10.9.9.9:1080", name: "thêm", group: null, note: null })],
    ["a bulk edit of the port", async () => send("bulk_edit_proxies", { ids: (await ids()).slice(0, 5), edit: { port: 2080 } })],
    ["a group renamed", async () => send("bulk_edit_proxies", { ids: await ids({ group: "Lô 1" }), edit: { group: { value: "Lô 2" } } })],
    ["a delete", async () => send("delete_proxies", { ids: (await ids()).slice(2, 4) })],
    ["check results", async () => checked((await ids()).slice(0, 12))],
    ["a second import beside the first", () => send("import_proxies", { text: lines(1, 50), group: null, defaultPlain: "http" })],
    ["the dead deleted", () => send("delete_dead_proxies")],
    ["an IP-change link set", async () => send("set_ip_change_link", { id: (await ids())[0], link: "https://change.example/ip" })],
    ["every row deleted", async () => send("delete_proxies", { ids: await ids() })],
    ["an import into the emptied store", () => send("import_proxies", { text: lines(300, 8), group: "Lô 3", defaultPlain: "socks5" })],
  ];

  it("follows each kind of write and equals list_proxies after each, read whole once and after delete all only", async () => {
    expect(rows(await wholeList())).toEqual(await stored());
    const wholeBefore: Record<string, number> = {};
    for (const [name, write] of writes) {
      await write();
      wholeBefore[name] = backEnd.wholeReads;
      expect(rows(await wholeList()), name).toEqual(await stored());
      for (const filter of [{ group: "Lô 2" }, { alive: false }, { search: "127.0.0.1" }])
        expect(rows(await listProxies(filter)), `${name}, ${JSON.stringify(filter)}`).toEqual(await stored(filter));
      // The page and its filters read the rows a write touched, not the whole list (a table clear aside: the list
      // read after it is empty).
      if (name !== "every row deleted") expect(backEnd.wholeReads, name).toBe(wholeBefore[name]);
    }
    expect(backEnd.wholeReads).toBe(2);
    expect((await stored()).length).toBe(8);
  }, 120_000);

  // Another program on the same store: its writes reach the page at the next read, which reads the list whole.
  const otherProgram = (commands: [string, object][]) =>
    execFileSync(program!, ["invoke", "--data", join(dir, "data"), "--seal-key", join(dir, "seal.key")], {
      input: commands.map(([cmd, args]) => `${cmd} ${JSON.stringify(args)}\n`).join(""),
      encoding: "utf8",
    });
  const sql = (text: string) => execFileSync("sqlite3", [join(dir, "data", "proxies.db")], { input: text });

  it("shows what another program wrote, and a table cleared outside a transaction, at the next read", async () => {
    expect(rows(await wholeList())).toEqual(await stored());
    const [first, second] = await ids();
    const before = backEnd.wholeReads;
    otherProgram([
      ["update_proxy", { id: first, name: "đổi tên bên ngoài", group: "Ngoài", note: null }],
      ["import_proxies", { text: lines(700, 5), group: "Ngoài", defaultPlain: "socks5" }],
      ["delete_proxies", { ids: [second] }],
    ]);
    // Read whole, with the store's count told before the rows: the same as theirs.
    const told: number[] = [];
    const after = rows(await wholeList((count) => told.push(count)));
    expect(after).toEqual(await stored());
    expect(told).toEqual([after.length]);
    expect(after.filter((r) => r.group === "Ngoài").length).toBe(6);
    expect(after.find((r) => r.id === first)?.name).toBe("đổi tên bên ngoài");
    expect(after.some((r) => r.id === second)).toBe(false);
    expect(backEnd.wholeReads).toBe(before + 1);

    // Rows of the table as it stands, every one gone by one statement outside a transaction.
    sql("DELETE FROM proxies;");
    expect(rows(await wholeList())).toEqual([]);
    expect(await stored()).toEqual([]);
    expect(rows(await listProxies({ group: "Ngoài" }))).toEqual([]);
    // The page's own writes are followed by their rows again afterwards.
    await send("import_proxies", { text: lines(800, 3), group: null, defaultPlain: "http" });
    const wholeAfterClear = backEnd.wholeReads;
    expect(rows(await wholeList())).toEqual(await stored());
    expect(backEnd.wholeReads).toBe(wholeAfterClear);
  }, 120_000);
});

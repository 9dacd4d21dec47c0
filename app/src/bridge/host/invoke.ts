import { post, SHELL_STORE_REVISION } from "./protocol";

export function invoke(cmd: string, args: unknown): Promise<unknown> {
  return post(cmd, args);
}

/** The answer's JSON text in the pieces it crosses in, each as it arrives. */
export function invokeText(cmd: string, args: unknown): Promise<(string | Promise<string>)[]> {
  return post(cmd, args, true) as Promise<(string | Promise<string>)[]>;
}

/** How many writes the proxy store has committed. */
export async function storeRevision(): Promise<number | null> {
  const revision = await post(SHELL_STORE_REVISION, {});
  return typeof revision === "number" ? revision : null;
}

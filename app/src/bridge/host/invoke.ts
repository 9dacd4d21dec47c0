import { post } from "./protocol";

export function invoke(cmd: string, args: unknown): Promise<unknown> {
  return post(cmd, args);
}

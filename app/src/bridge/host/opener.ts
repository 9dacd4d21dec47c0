import { post, SHELL_OPEN_URL } from "./protocol";

export async function openUrl(url: string): Promise<void> {
  await post(SHELL_OPEN_URL, { url });
}

// typescript-eslint for the front end's lint. Its parser reads sources through the TypeScript script API, which
// the front end's own type checker (the native TypeScript 7 at the top of node_modules) no longer ships; this
// folder holds the last TypeScript with that API. npm may still place a helper of the parser (ts-api-utils) at the
// top, where "typescript" means version 7: within the lint process that name is pointed at this folder's copy.
import { createRequire } from "node:module";

const here = createRequire(import.meta.url);
const scriptApi = here.resolve("typescript");
const helper = createRequire(here.resolve("ts-api-utils"));
const seenByHelper = helper.resolve("typescript");
if (seenByHelper !== scriptApi) {
  here(scriptApi);
  here.cache[seenByHelper] = here.cache[scriptApi];
}

export default here("typescript-eslint");

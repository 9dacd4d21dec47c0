// Copies the third-party files the page serves (fonts, flags, licences) from node_modules into public/,
// so that the build and the development server see one layout. Quick when everything is in place.
import { copyFileSync, mkdirSync, existsSync, statSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const app = join(dirname(fileURLToPath(import.meta.url)), "..");
const modules = join(app, "node_modules");
const pub = join(app, "public");

function copy(from, to) {
  if (existsSync(to) && statSync(to).size === statSync(from).size) return;
  mkdirSync(dirname(to), { recursive: true });
  copyFileSync(from, to);
}

for (const subset of ["latin", "latin-ext", "vietnamese"]) {
  const name = `inter-${subset}-wght-normal.woff2`;
  copy(join(modules, "@fontsource-variable/inter/files", name), join(pub, "fonts/inter", name));
}
copy(join(modules, "@fontsource-variable/inter/LICENSE"), join(pub, "fonts/inter/LICENSE-OFL.txt"));

const codes = JSON.parse(readFileSync(join(app, "src/components/flagCodes.json"), "utf8"));
for (const code of codes) copy(join(modules, "flag-icons/flags/4x3", `${code}.svg`), join(pub, "flags", `${code}.svg`));
copy(join(modules, "flag-icons/LICENSE"), join(pub, "flags/LICENSE-flag-icons.txt"));

copy(join(modules, "@material-symbols/svg-400/LICENSE"), join(pub, "licenses/LICENSE-material-symbols.txt"));

// Lint of the front end: the JavaScript and typescript-eslint recommendations and the React hooks rules.
import js from "@eslint/js";
import hooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "kavrel-lint";

export default tseslint.config(
  { ignores: ["dist/", "public/", "tools/lint/node_modules/"] },
  js.configs.recommended,
  tseslint.configs.recommended,
  hooks.configs.flat.recommended,
  { files: ["src/**", "tests/unit/**"], languageOptions: { globals: globals.browser } },
  { files: ["*.config.{js,ts}", "tools/**/*.js"], languageOptions: { globals: globals.node } },
  // Scripts run by Node; the page checks and the benchmarks also hand functions to the browser.
  { files: ["**/*.mjs"], languageOptions: { globals: { ...globals.node, ...globals.browser } } },
);

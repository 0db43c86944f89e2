import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";

// The pages' layers, bottom to top: core/ (the only one to touch the bridge), state/, components/,
// the feature folders, and app/ with the routes and the window frame. Imports point down.
const BRIDGE = {
  regex: "(^|/)core/bridge(\\.[jt]s)?$",
  message: "Only core/ talks to the bridge; use the wrappers and events of core/.",
};
const APP = {
  regex: "^(\\.\\./)+app(/|$)",
  message: "app/ sits on top: move what is shared into state/, components/ or the feature.",
};
const layers = (...patterns) => ({
  "no-restricted-imports": ["error", { patterns }],
});

export default tseslint.config(
  { ignores: ["dist", "node_modules"] },
  {
    files: ["**/*.{ts,tsx}"],
    extends: [js.configs.recommended, ...tseslint.configs.recommended],
    languageOptions: { globals: { ...globals.browser } },
    plugins: { "react-hooks": reactHooks },
    rules: {
      ...reactHooks.configs.recommended.rules,
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_" }],
    },
  },
  {
    files: ["src/**/*.{ts,tsx}"],
    ignores: ["src/core/**"],
    rules: layers(BRIDGE, APP),
  },
  // The entry mounts the app; a test may mount the whole window to check a page in its frame.
  {
    files: ["src/app/**", "src/main.tsx", "src/**/*.test.{ts,tsx}"],
    ignores: ["src/core/**"],
    rules: layers(BRIDGE),
  },
  {
    files: ["**/*.{js,mjs}"],
    extends: [js.configs.recommended],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
);

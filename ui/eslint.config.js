import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import { readdirSync } from "node:fs";
import globals from "globals";
import tseslint from "typescript-eslint";

// The pages' layers, bottom to top; imports point down, never up or across:
//   core/                       the only one to touch the bridge
//   lib/, state/                helpers without state of their own; the window's stores and hooks
//   components/                 pieces shared by several features
//   the feature folders         every other folder of src/; a feature never imports another one
//   pages/                      one component per route, composing the features it shows
//   app/                        the routes, the window frame, the providers each window mounts
// A folder of src/ that is none of the others is a feature, so a new feature is held at once.
const GROUND = ["lib", "state"];
const NOT_FEATURES = new Set(["core", ...GROUND, "components", "pages", "app"]);
const FEATURES = readdirSync(new URL("./src", import.meta.url), { withFileTypes: true })
  .filter((entry) => entry.isDirectory() && !NOT_FEATURES.has(entry.name))
  .map((entry) => entry.name)
  .sort();

const BRIDGE = {
  regex: "(^|/)core/bridge(\\.[jt]s)?$",
  message: "Only core/ talks to the bridge; use the wrappers and events of core/.",
};
const above = (folders, message) => ({
  regex: `^(\\.\\./)+(${folders.join("|")})(/|$)`,
  message,
});
const APP = above(
  ["app"],
  "app/ sits on top: move what is shared into state/, components/ or the feature.",
);
const PAGES = above(
  ["pages"],
  "pages/ compose the features: a feature or a shared piece never imports a page.",
);
const COMPONENTS = above(
  ["components"],
  "lib/ and state/ sit below components/: move what they need down beside them.",
);
const ANY_FEATURE = above(
  FEATURES,
  "Shared code sits below the features: take what a feature lends as a prop, or move it down.",
);
const otherFeatures = (feature) =>
  above(
    FEATURES.filter((f) => f !== feature),
    `Features never import each other: move what ${feature}/ shares into lib/, state/ or components/, or let the page pass it down.`,
  );
const layers = (...patterns) => ({
  "no-restricted-imports": ["error", { patterns }],
});

// Each group of folders with what it may not import. A test keeps its folder's rule, except that
// it may mount the whole window (app/) to check a page in its frame.
const HELD = [
  [GROUND, [COMPONENTS, PAGES, ANY_FEATURE]],
  [["components"], [PAGES, ANY_FEATURE]],
  ...FEATURES.map((feature) => [[feature], [PAGES, otherFeatures(feature)]]),
  [["pages"], []],
];
const TESTS = "**/*.test.{ts,tsx}";
const heldFolders = HELD.flatMap(([folders, patterns]) => [
  {
    files: folders.map((folder) => `src/${folder}/**/*.{ts,tsx}`),
    ignores: [TESTS],
    rules: layers(BRIDGE, APP, ...patterns),
  },
  {
    files: folders.map((folder) => `src/${folder}/${TESTS}`),
    rules: layers(BRIDGE, ...patterns),
  },
]);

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
  ...heldFolders,
  // The entry mounts the app.
  {
    files: ["src/app/**", "src/main.tsx", "src/routes.ts", "src/*.test.{ts,tsx}"],
    rules: layers(BRIDGE),
  },
  {
    files: ["**/*.{js,mjs}"],
    extends: [js.configs.recommended],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
);

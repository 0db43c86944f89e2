import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import { readdirSync } from "node:fs";
import globals from "globals";
import tseslint from "typescript-eslint";

// The pages' layers, bottom to top; imports point down, never up or across:
//   core/                       the only one to touch the bridge; it imports nothing but itself
//   lib/                        helpers without state of their own
//   state/                      the window's stores and hooks, and the calls that toast a failure
//   components/                 pieces shared by several features
//   the feature folders         every other folder of src/; a feature never imports another one
//   pages/                      one component per route, composing the features it shows
//   app/                        the routes, the window frame, the providers each window mounts
// A folder of src/ that is none of the others is a feature, so a new feature is held at once.
const NOT_FEATURES = new Set(["core", "lib", "state", "components", "pages", "app"]);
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
const STATE = above(
  ["state"],
  "lib/ sits below state/: a helper that needs a store or a toast belongs in state/.",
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
  [["lib"], [STATE, COMPONENTS, PAGES, ANY_FEATURE]],
  [["state"], [COMPONENTS, PAGES, ANY_FEATURE]],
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

// core/ is the wire: the bridge, the commands, the events and their types, in plain TypeScript.
// Its files import only each other (no other folder of src/, no page library such as React); its
// tests may also import their support from ui/tests/ and the core's recorded answers, but nothing
// else of src/.
const CORE = [
  {
    files: ["src/core/**/*.{ts,tsx}"],
    ignores: [TESTS],
    rules: layers({
      regex: "^(?!\\./)",
      message: "core/ imports only its own files: no other folder of src/, no page library.",
    }),
  },
  {
    files: [`src/core/${TESTS}`],
    rules: layers({
      regex: "^\\.\\./[^.]",
      message:
        "core/ imports only its own files: its tests may add their support, nothing of src/.",
    }),
  },
];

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
  ...CORE,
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

// The quick-search page's fixed texts.

export const SEARCH = "Search";
export const PLACEHOLDER = "Search your files or paste an image…";
export const PLACEHOLDER_WITH_PICTURE = "Type to search by words instead";
export const PASTED_IMAGE = "Pasted image";
export const CLEAR_PASTED_IMAGE = "Clear pasted image";
export const RESULTS = "Results";
export const FINISH_SETUP = "Finish setting up Lumetra to search your files.";
export const NO_MATCHES = "No matches. Try describing it a different way.";
export const START = "Describe a photo, document or moment, or paste a screenshot.";
export const OPEN_IN_LUMETRA = "Open in Lumetra";
export const KEY_HINTS: readonly { keys: readonly string[]; label: string }[] = [
  { keys: ["↑", "↓"], label: "Select" },
  { keys: ["Enter"], label: "Open" },
  { keys: ["Ctrl", "Enter"], label: "Show in folder" },
];

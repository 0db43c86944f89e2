// The fixed texts of the library health page.

export const TITLE = "Library health";
export const DESCRIPTION = "Files that aren't in search yet, and what to do about them.";
export const SEARCH_PLACEHOLDER = "Search by name or folder";
export const SEARCH_LABEL = "Search files that aren't searchable";
export const TRY_ALL = "Try all again";
export const TRY_AGAIN = "Try again";
export const SET_UP = "Set up";
export const CHECKING = "Checking your library…";
export const NO_MATCHING = "No matching files";
export const NO_MATCHING_TEXT = "Every file with that name or folder is in search.";
export const ALL_SEARCHABLE = "Everything is searchable";
export const ALL_SEARCHABLE_TEXT = "Every file in your library folders is in search.";
export const MISSING_FOLDER = ". Missing a whole folder?";
export const ADD_IN_SETTINGS = "Add it in Settings";

export const COLUMNS = {
  name: "Name",
  problem: "Problem",
  format: "Format",
  lastTried: "Last tried",
  actions: "Actions",
} as const;

export const TRYING_ONE = "Trying this file again.";
export const TRYING_MANY = "Trying these files again.";

/** "620 files aren't searchable · showing the latest 500": the part before the folder hint. */
export function issueCountLine(total: number, listed: number, locale?: string): string {
  const count = `${total.toLocaleString(locale)} ${total === 1 ? "file isn't" : "files aren't"} searchable`;
  return total > listed ? `${count} · showing the latest ${listed.toLocaleString(locale)}` : count;
}

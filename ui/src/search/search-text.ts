// The search page's fixed texts and the counted phrases built from them.

export const START_TITLE = ["Find anything", "on your computer"] as const;
export const START_TEXT = "Describe a photo, document or moment and Lumetra brings it back.";
export const FOOT_LEFT = "Your files in a clear mind";
export const FOOT_RIGHT = "Private · Offline · Yours";

export const RESULTS_TITLE = "Results";
export const SIMILAR_TO = "Similar to ";
export const SEARCHING = "Searching…";
export const SIMILAR_PHOTOS = "Similar photos";
export const NO_MATCHES = "No matches";
export const TRY_FILTERS = "Try another date, folder or person.";
export const NOTHING_SIMILAR = "Nothing similar in your library yet.";
export const TRY_DESCRIBING = "Try describing it a different way.";

export const SEARCH_LABEL = "Search";
export const PLACEHOLDER = "Describe a photo, file or moment…";
export const PLACEHOLDER_WITH_REFERENCE = "Or describe something else…";
export const LIKE = "Like ";
export const CLEAR_REFERENCE = "Clear";
export const CLEAR_SEARCH = "Clear search";
export const SEARCH_BY_PHOTO = "Search by photo";

export const MODIFIED_DATE = "Modified date";
export const FOLDERS = "Folders";
export const PEOPLE = "People";
export const ONE_PERSON = "1 person";
export const ANYONE = "Anyone";
export const SHOW_PHOTOS_WITH = "Show photos with";
export const ALL_OF_THEM = "All of them";
export const ANY_OF_THEM = "Any of them";
export const UNNAMED_PERSON = "Unnamed person";

export const WHO_ARE_YOU_LOOKING_FOR = "Who are you looking for?";
export const THIS_PERSON = "This person";
export const SAME_PERSON = "Same person";
export const SAME_PERSON_PREFIX = "Same person · ";

const counted = (n: number, one: string, many: string) =>
  n.toLocaleString() + (n === 1 ? one : many);

export const readyCaption = (files: number) =>
  counted(files, " file", " files") + " ready to search";
export const resultCount = (n: number) => counted(n, " result", " results");
export const photoCount = (n: number) => counted(n, " photo", " photos");
/** The People menu button: nobody, the one person's name, or how many are chosen. */
export function peopleLabel(chosen: readonly { name: string | null }[]): string {
  if (chosen.length === 0) return PEOPLE;
  if (chosen.length === 1) return chosen[0].name ?? ONE_PERSON;
  return `${chosen.length} people`;
}

/** The empty panel's text under "No matches". */
export function noMatchesText(error: string | null, filtered: boolean, reference: boolean): string {
  if (error !== null) return error;
  if (filtered) return TRY_FILTERS;
  if (reference) return NOTHING_SIMILAR;
  return TRY_DESCRIBING;
}

// The result views' fixed texts and the phrases built from them.

export const SORT_RESULTS = "Sort results";
export const GRID_VIEW = "Grid view";
export const LIST_VIEW = "List view";

export const FIND_SIMILAR = "Find similar";
export const NOT_THIS_PERSON = "Not this person";
export const SHOW_IN_FOLDER = "Show in folder";
export const OPEN = "Open";
export const CLOSE = "Close";
export const FAVORITE = "Favorite";
export const ADD_TO_FAVORITES = "Add to Favorites";
export const REMOVE_FROM_FAVORITES = "Remove from Favorites";
export const favoriteLabel = (favorite: boolean) =>
  favorite ? REMOVE_FROM_FAVORITES : ADD_TO_FAVORITES;
export const DISCONNECTED = "Disconnected · ";

export const COLUMNS = {
  name: "Name",
  type: "Type",
  size: "Size",
  modified: "Modified",
  location: "Location",
  actions: "Actions",
} as const;
export const actionsFor = (name: string) => "Actions for " + name;

export const play = (name: string) => "Play " + name;
export const view = (name: string) => "View " + name;
export const open = (name: string) => "Open " + name;

export const PREVIOUS_PHOTO = "Previous photo";
export const NEXT_PHOTO = "Next photo";
export const STAGE_HINT = ", use the arrow keys for the previous or next photo";
export const position = (index: number, count: number) => `${index} of ${count}`;
export const connectToOpen = (label: string) => "Connect " + label + " to open this file.";

export const AT = "At";
export const BEST_MATCH_AT = "Best match at";
export const PREPARING_PREVIEW = "Preparing preview…";
export const SHORT_PREVIEW = "Short preview";
export const CANT_PLAY = "This video can't play here.";
export const OPEN_PLAYS_FULL = "Open plays the full video.";

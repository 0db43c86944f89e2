// The favourite marks' fixed texts.

export const ADD_TO_FAVORITES = "Add to Favorites";
export const REMOVE_FROM_FAVORITES = "Remove from Favorites";
export const UNDO = "Undo";
export const REMOVED_TOAST_MS = 6000;

export const favoriteLabel = (favorite: boolean) =>
  favorite ? REMOVE_FROM_FAVORITES : ADD_TO_FAVORITES;
export const removedText = (name: string) => "Removed " + name + " from Favorites";

// The favourite marks' fixed texts.

export const UNDO = "Undo";
export const REMOVED_TOAST_MS = 6000;

export const removedText = (name: string) => "Removed " + name + " from Favorites";

// The favorites page's fixed texts and its counted heading.

export const TITLE = "Favorites";
export const DESCRIPTION = "The photos, videos and documents you keep coming back to.";
export const SEARCH_FAVORITES = "Search favorites";
export const CLEAR_SEARCH = "Clear search";
export const NO_MATCHES = "No matches";
export const TRY_ANOTHER = "Try another word or file type.";
export const NO_FAVORITES = "No favorites yet";
export const SELECT_THE_HEART = "Select the heart on any result to keep it here.";
export const LOADING = "Loading favorites";

export const favoriteCount = (n: number) =>
  n.toLocaleString() + (n === 1 ? " favorite" : " favorites");

// The core lists favourites in the order they were added, which is what "relevance" keeps.
export const RECENTLY_ADDED = "Recently added";

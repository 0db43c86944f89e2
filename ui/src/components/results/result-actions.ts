// What a page of results lends the shared result pieces from the window's other features: the
// hits' favourite marks, the similar search and the viewer's further tools. The page gathers
// them; the pieces only call them.

import type { ComponentType, KeyboardEvent, ReactNode } from "react";
import type { SearchHit } from "../../core";

export interface FavoriteMarks {
  isFavorite: (hit: Pick<SearchHit, "id" | "favorite">) => boolean;
  toggle: (hit: Pick<SearchHit, "id" | "name" | "favorite">) => void;
}

/** Further controls of the image viewer, beside its own. */
export interface ViewerTools {
  /** Further header controls, placed before "Show in folder". */
  toolbar?: ReactNode;
  /** Drawn over the picture at the current zoom; a function receives the zoom's scale. */
  pictureLayer?: ReactNode | ((scale: number) => ReactNode);
  /** Drawn over the viewer's picture area, unzoomed (a hint bar, say). */
  overlay?: ReactNode;
  /** Sees every key first; a key it prevents keeps no meaning of the viewer's. */
  onKey?: (e: KeyboardEvent<HTMLDivElement>) => void;
  /** Answers true when it took Escape for itself, so the viewer stays open. */
  onEscape?: () => boolean;
}

/** Hands `children` the tools for the viewer showing `hit` (null while it is closed). */
export type ViewerToolsProvider = ComponentType<{
  hit: SearchHit | null;
  onClose: () => void;
  children: (tools: ViewerTools) => ReactNode;
}>;

export interface ResultActions {
  favorites: FavoriteMarks;
  onFindSimilar: (hit: SearchHit) => void;
  /** None: the viewer shows only its own controls. */
  ViewerTools?: ViewerToolsProvider;
}

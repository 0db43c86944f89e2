import { useMemo } from "react";
import { FaceViewerTools } from "../people/face-tagging";
import type { ResultActions } from "../components/results/result-actions";
import { useFavoriteMarks } from "../favorites/favorites";
import { useSearch } from "../search/search";

/**
 * What a page of results lends its result pieces: the window's favourite marks, the similar
 * search of the search page, and the face tools in the viewer.
 */
export function useResultActions(): ResultActions {
  const favorites = useFavoriteMarks();
  const { findSimilar } = useSearch();
  return useMemo(
    () => ({ favorites, onFindSimilar: findSimilar, ViewerTools: FaceViewerTools }),
    [favorites, findSimilar],
  );
}

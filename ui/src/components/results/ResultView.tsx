// The hits of a page as a grid of tiles or a table. The page owns the hits (already filtered and
// sorted), the view and the previewed hit; activating a hit previews it or opens the file.

import { memo } from "react";
import type { SearchHit } from "../../core";
import type { ResultActions } from "./result-actions";
import { ResultTable } from "./ResultTable";
import { ResultTile } from "./ResultTile";

export type ResultViewMode = "grid" | "list";

export interface ResultViewProps {
  hits: readonly SearchHit[];
  view?: ResultViewMode;
  onPreview: (hit: SearchHit) => void;
  onNotThisPerson?: (hit: SearchHit) => void;
  actions: Pick<ResultActions, "favorites" | "onFindSimilar">;
}

export const ResultView = memo(function ResultView({
  view = "grid",
  actions: { favorites, onFindSimilar },
  ...props
}: ResultViewProps) {
  if (view === "list") {
    return <ResultTable favorites={favorites} onFindSimilar={onFindSimilar} {...props} />;
  }
  const { hits, ...actions } = props;
  return (
    <ul className="grid grid-cols-2 gap-4 sm:grid-cols-3 xl:grid-cols-4">
      {hits.map((hit) => (
        <li key={hit.id}>
          <ResultTile
            hit={hit}
            favorite={favorites.isFavorite(hit)}
            onToggleFavorite={favorites.toggle}
            onFindSimilar={onFindSimilar}
            {...actions}
          />
        </li>
      ))}
    </ul>
  );
});

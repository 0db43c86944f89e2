import { FavoritesView } from "../favorites/FavoritesView";
import { useResultActions } from "./use-result-actions";

export function FavoritesPage() {
  return <FavoritesView actions={useResultActions()} />;
}

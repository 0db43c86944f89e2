import { FavoritesView } from "../favorites/FavoritesView";

export function FavoritesPage() {
  return <FavoritesView />;
}

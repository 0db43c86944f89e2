// The heart of a hit as a tile or the viewer shows it: the shared button on the window's
// favourite marks.

import { FavoriteButton } from "../components/results/FavoriteButton";
import { useFavoriteMarks, type FavoriteHit } from "./favorites";

export function Heart({ hit }: { hit: FavoriteHit }) {
  const { isFavorite, toggle } = useFavoriteMarks();
  return <FavoriteButton favorite={isFavorite(hit)} onToggle={() => toggle(hit)} />;
}

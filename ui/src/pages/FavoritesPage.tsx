import { PageFrame, PageHeading } from "./PageHeading";

export function FavoritesPage() {
  return (
    <PageFrame>
      <PageHeading>Favorites</PageHeading>
    </PageFrame>
  );
}

import { SearchView } from "../search/SearchView";

export function SearchPage() {
  return <SearchView />;
}

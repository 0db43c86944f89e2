import { usePeople } from "../people/people";
import { SearchView } from "../search/SearchView";
import { useResultActions } from "./use-result-actions";

export function SearchPage() {
  return <SearchView actions={useResultActions()} people={usePeople()} />;
}

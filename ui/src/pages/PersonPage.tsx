import { PersonView } from "../people/PersonView";
import { useResultActions } from "./use-result-actions";

export function PersonPage() {
  return <PersonView actions={useResultActions()} />;
}

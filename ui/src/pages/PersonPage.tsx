import { PersonView } from "../people/PersonView";

export function PersonPage() {
  return <PersonView />;
}

import { PeopleView } from "../people/PeopleView";

export function PeoplePage() {
  return <PeopleView />;
}

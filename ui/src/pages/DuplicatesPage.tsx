import { DuplicateFinder } from "../duplicates/DuplicateFinder";

export function DuplicatesPage() {
  return <DuplicateFinder />;
}

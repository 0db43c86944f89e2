import { LibraryHealth } from "../health/LibraryHealth";

export function HealthPage() {
  return <LibraryHealth />;
}

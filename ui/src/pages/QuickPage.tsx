import { QuickSearch } from "../quick/QuickSearch";

export function QuickPage() {
  return <QuickSearch />;
}

// The sort select and the grid/list toggle above a page's results; the page holds both values.

import { LayoutGrid, List } from "lucide-react";
import { cn } from "../ui/cn";
import { SORT_ORDERS, type SortOrder } from "../../lib/search-options";
import type { ResultViewMode } from "./ResultView";
import * as text from "./results-text";

export interface SortViewControlProps {
  sort: SortOrder;
  onSortChange: (sort: SortOrder) => void;
  view: ResultViewMode;
  onViewChange: (view: ResultViewMode) => void;
  sorts?: readonly { value: SortOrder; label: string }[];
}

const VIEWS = [
  { value: "grid", label: text.GRID_VIEW, Icon: LayoutGrid },
  { value: "list", label: text.LIST_VIEW, Icon: List },
] as const;

export function SortViewControl({
  sort,
  onSortChange,
  view,
  onViewChange,
  sorts = SORT_ORDERS,
}: SortViewControlProps) {
  return (
    <div className="flex items-center gap-2">
      <select
        aria-label={text.SORT_RESULTS}
        value={sort}
        onChange={(e) => onSortChange(e.target.value as SortOrder)}
        className="glass h-8 appearance-none rounded-lg px-2.5 text-sm"
      >
        {sorts.map(({ value, label }) => (
          <option key={value} value={value}>
            {label}
          </option>
        ))}
      </select>
      <div className="glass flex h-8 items-center rounded-lg p-0.5">
        {VIEWS.map(({ value, label, Icon }) => (
          <button
            key={value}
            type="button"
            aria-label={label}
            aria-pressed={view === value}
            onClick={() => onViewChange(value)}
            className={cn(
              "grid size-7 place-items-center rounded-md",
              view === value ? "bg-accent text-accent-foreground" : "text-muted-foreground",
            )}
          >
            <Icon aria-hidden="true" className="size-4" />
          </button>
        ))}
      </div>
    </div>
  );
}

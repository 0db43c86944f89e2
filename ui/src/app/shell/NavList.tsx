import { Link, useLocation } from "react-router";
import { cn } from "../../components/ui/cn";
import { routePath } from "../route-path";
import type { NavEntry } from "./nav";

export function NavList({
  entries,
  onChoose,
  iconsOnly = false,
}: {
  entries: readonly NavEntry[];
  onChoose?: () => void;
  iconsOnly?: boolean;
}) {
  const current = routePath(useLocation().pathname);
  return (
    <ul className="flex flex-col gap-0.5">
      {entries.map(({ label, to, icon: Icon }) => {
        const active = to === current;
        return (
          <li key={to}>
            <Link
              to={to}
              onClick={onChoose}
              aria-current={active ? "page" : undefined}
              aria-label={iconsOnly ? label : undefined}
              title={iconsOnly ? label : undefined}
              className={cn(
                "flex h-9 items-center gap-3 rounded-lg px-2.5 text-sm transition-colors",
                active
                  ? "bg-accent font-medium text-accent-foreground"
                  : "text-muted-foreground hover:bg-accent/60 hover:text-foreground",
                iconsOnly && "justify-center px-0",
              )}
            >
              <Icon aria-hidden="true" className="size-4 shrink-0" />
              {!iconsOnly && label}
            </Link>
          </li>
        );
      })}
    </ul>
  );
}

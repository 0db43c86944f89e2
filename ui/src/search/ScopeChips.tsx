import { FileText, Film, Image, LayoutGrid } from "lucide-react";
import { cn } from "../components/ui/cn";
import { SCOPES } from "./search-options";
import { useSearch, type Scope } from "./search";

const ICONS: Record<Scope, typeof Image> = {
  all: LayoutGrid,
  images: Image,
  videos: Film,
  documents: FileText,
};

/** The search page's scope, unless a page that keeps its own passes it in. */
export function ScopeChips(own: { scope?: Scope; onScopeChange?: (scope: Scope) => void }) {
  const search = useSearch();
  const scope = own.scope ?? search.scope;
  const setScope = own.onScopeChange ?? search.setScope;
  return (
    <div role="group" aria-label="Scope" className="flex flex-wrap justify-center gap-2">
      {SCOPES.map(({ value, label }) => {
        const Icon = ICONS[value];
        const pressed = scope === value;
        return (
          <button
            key={value}
            type="button"
            aria-pressed={pressed}
            onClick={() => {
              if (!pressed) setScope(value);
            }}
            className={cn(
              "inline-flex h-8 items-center gap-1.5 rounded-full border px-3 text-sm transition-colors",
              pressed
                ? "border-transparent bg-primary text-primary-foreground"
                : "glass text-muted-foreground hover:text-foreground",
            )}
          >
            <Icon aria-hidden="true" className="size-3.5" />
            {label}
          </button>
        );
      })}
    </div>
  );
}

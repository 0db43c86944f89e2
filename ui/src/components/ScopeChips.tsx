import { FileText, Film, Image, LayoutGrid } from "lucide-react";
import { cn } from "./ui/cn";
import { SCOPES, type Scope } from "../lib/search-options";

const ICONS: Record<Scope, typeof Image> = {
  all: LayoutGrid,
  images: Image,
  videos: Film,
  documents: FileText,
};

/** The scope chips of a page that holds the scope. */
export function ScopeChips({
  scope,
  onScopeChange: setScope,
}: {
  scope: Scope;
  onScopeChange: (scope: Scope) => void;
}) {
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

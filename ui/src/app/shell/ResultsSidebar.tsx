import { FileText, Film, Image, LayoutGrid, PanelLeftClose, PanelLeftOpen } from "lucide-react";
import { Link } from "react-router";
import { cn } from "../../components/ui/cn";
import { Sheet } from "../../components/ui/sheet";
import { Button } from "../../components/ui/button";
import { useSearch, type Scope } from "../../search/search";
import { BrandMark } from "./BrandMark";
import { SIDEBAR_FOOT } from "./nav";
import { NavList } from "./NavList";
import { countsByScope } from "../../lib/hits";
import { SCOPES } from "../../lib/search-options";
import type { SidebarState } from "./use-sidebar";

const SCOPE_ICONS: Record<Scope, typeof Image> = {
  all: LayoutGrid,
  images: Image,
  videos: Film,
  documents: FileText,
};

function SidebarBody({
  collapsed,
  onToggle,
  onChoose,
}: {
  collapsed: boolean;
  onToggle: () => void;
  onChoose?: () => void;
}) {
  const { hits, scope, setScope } = useSearch();
  const counts = countsByScope(hits);
  return (
    <div className="flex h-full flex-col gap-4">
      <div className={cn("flex items-center gap-2", collapsed && "flex-col")}>
        <Link
          to="/"
          aria-label="Lumetra home"
          onClick={onChoose}
          className="flex min-w-0 flex-1 items-center gap-2 rounded-lg"
        >
          <BrandMark className="size-8" />
          {!collapsed && <span className="font-semibold tracking-tight">Lumetra</span>}
        </Link>
        <Button
          variant="ghost"
          size="icon"
          aria-label={collapsed ? "Expand sidebar" : "Collapse sidebar"}
          aria-expanded={!collapsed}
          onClick={onToggle}
        >
          {collapsed ? <PanelLeftOpen /> : <PanelLeftClose />}
        </Button>
      </div>
      <ul aria-label="Scope" className="flex flex-1 flex-col gap-0.5">
        {SCOPES.map(({ value, label }) => {
          const Icon = SCOPE_ICONS[value];
          const selected = scope === value;
          return (
            <li key={value}>
              <button
                type="button"
                aria-pressed={selected}
                aria-label={collapsed ? `${label} ${counts[value]}` : undefined}
                title={collapsed ? label : undefined}
                onClick={() => {
                  setScope(value);
                  onChoose?.();
                }}
                className={cn(
                  "flex h-9 w-full items-center gap-3 rounded-lg px-2.5 text-sm transition-colors",
                  selected
                    ? "bg-accent font-medium text-accent-foreground"
                    : "text-muted-foreground hover:bg-accent/60 hover:text-foreground",
                  collapsed && "justify-center px-0",
                )}
              >
                <Icon aria-hidden="true" className="size-4 shrink-0" />
                {!collapsed && (
                  <>
                    <span className="flex-1 text-left">{label}</span>
                    <span className="text-xs tabular-nums">{counts[value]}</span>
                  </>
                )}
              </button>
            </li>
          );
        })}
      </ul>
      <nav aria-label="More" className="border-t pt-3">
        <NavList entries={SIDEBAR_FOOT} iconsOnly={collapsed} onChoose={onChoose} />
      </nav>
    </div>
  );
}

export function ResultsSidebar({ sidebar }: { sidebar: SidebarState }) {
  const { narrow, expanded, sheetOpen, setSheetOpen, toggle } = sidebar;
  if (narrow) {
    return (
      <Sheet open={sheetOpen} onOpenChange={setSheetOpen} title="Sidebar" hideTitle>
        <SidebarBody collapsed={false} onToggle={toggle} onChoose={() => setSheetOpen(false)} />
      </Sheet>
    );
  }
  return (
    <aside
      aria-label="Sidebar"
      className={cn(
        "glass my-2 ml-2 shrink-0 rounded-2xl p-2 shadow-sm transition-[width] duration-200",
        expanded ? "w-64" : "w-14",
      )}
    >
      <SidebarBody collapsed={!expanded} onToggle={toggle} />
    </aside>
  );
}

import { PanelLeft } from "lucide-react";
import { useState, type ReactNode } from "react";
import { inShell } from "../../core";
import { Button } from "../../components/ui/button";
import { BrandMark } from "./BrandMark";
import { dragRegion } from "./drag-region";
import { MenuSheet } from "./MenuSheet";
import { WindowControls } from "./WindowControls";

export interface HeaderProps {
  /** Shown instead of the menu button: the results sidebar's toggle on narrow windows. */
  sidebarToggle?: (() => void) | null;
  /** The middle slot (the compact search form on results). */
  middle?: ReactNode;
}

export function Header({ sidebarToggle, middle }: HeaderProps) {
  const [menuOpen, setMenuOpen] = useState(false);
  return (
    <header
      {...dragRegion}
      className="relative z-20 mx-2 mt-[9px] flex h-14 shrink-0 items-center gap-3 px-2 select-none"
    >
      <div className="flex items-center">
        {sidebarToggle ? (
          <Button variant="ghost" size="icon" aria-label="Toggle sidebar" onClick={sidebarToggle}>
            <PanelLeft />
          </Button>
        ) : (
          <>
            <Button
              variant="ghost"
              size="icon"
              aria-label="Open menu"
              onClick={() => setMenuOpen(true)}
              className="size-10"
            >
              <BrandMark className="!size-8" />
            </Button>
            <MenuSheet open={menuOpen} onOpenChange={setMenuOpen} />
          </>
        )}
      </div>
      <div className="flex h-full min-w-0 flex-1 items-center justify-center">{middle}</div>
      {inShell() && <WindowControls />}
    </header>
  );
}

import { Link } from "react-router";
import { Sheet } from "../../components/ui/sheet";
import { Brand } from "./BrandMark";
import { NAV_ENTRIES } from "./nav";
import { NavList } from "./NavList";

export function MenuSheet({
  open,
  onOpenChange,
}: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
}) {
  const close = () => onOpenChange(false);
  return (
    <Sheet open={open} onOpenChange={onOpenChange} title="Menu" hideTitle>
      <div className="mb-4 px-1 pt-1">
        <Brand />
      </div>
      <nav aria-label="Menu" className="flex-1 overflow-y-auto">
        <NavList entries={NAV_ENTRIES} onChoose={close} />
      </nav>
      <div className="flex gap-4 border-t px-1 pt-3 text-xs text-muted-foreground">
        <Link to="/terms" onClick={close} className="hover:text-foreground">
          Terms
        </Link>
        <Link to="/privacy" onClick={close} className="hover:text-foreground">
          Privacy
        </Link>
      </div>
    </Sheet>
  );
}

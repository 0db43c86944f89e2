// An icon button of the photo viewer's toolbar, light on the dark backdrop. With `pressed` it is a
// toggle: aria-pressed, and lit while on.

import type { ReactNode } from "react";
import { Button } from "../ui/button";
import { cn } from "../ui/cn";

export function ViewerButton({
  label,
  pressed,
  onClick,
  children,
}: {
  label: string;
  pressed?: boolean;
  onClick: () => void;
  children: ReactNode;
}) {
  return (
    <Button
      variant="ghost"
      size="icon"
      aria-label={label}
      title={label}
      aria-pressed={pressed}
      onClick={onClick}
      className={cn(
        "text-white/85 hover:bg-white/10 hover:text-white",
        pressed && "bg-white/15 text-white",
      )}
    >
      {children}
    </Button>
  );
}

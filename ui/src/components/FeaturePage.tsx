// The frame of a page that one feature fills: its heading with a line about it, the page's tools
// beside them, and below them the content; and the centred card that stands in for the content
// while it loads or when there is none to show.

import type { LucideIcon } from "lucide-react";
import type { ReactNode } from "react";
import { cn } from "./ui/cn";
import { Spinner } from "./ui/spinner";

export function FeaturePage({
  title,
  description,
  tools,
  className = "py-8",
  children,
}: {
  title: string;
  description: ReactNode;
  /** On the right of the heading, or below it where the window is narrow. */
  tools?: ReactNode;
  /** The page's padding above and below. */
  className?: string;
  children: ReactNode;
}) {
  return (
    <div className={cn("mx-auto flex w-full max-w-6xl flex-col gap-5 px-6", className)}>
      <header className="flex flex-wrap items-end justify-between gap-3">
        <div className="min-w-0">
          <h1 className="text-3xl font-semibold tracking-tight">{title}</h1>
          <p className="text-sm text-muted-foreground">{description}</p>
        </div>
        {tools}
      </header>
      {children}
    </div>
  );
}

export function MessageCard({
  busy,
  icon: Icon,
  title,
  text,
  status,
  className,
  children,
}: {
  /** Shows a spinner first, while the content loads. */
  busy?: boolean;
  icon?: LucideIcon;
  title?: string;
  text?: string;
  /** Whether the card is the page's status (a screen reader reads it as it changes). */
  status?: boolean;
  className?: string;
  /** Drawn after the title and text. */
  children?: ReactNode;
}) {
  return (
    <div
      role={status ? "status" : undefined}
      className={cn("tile flex flex-col items-center gap-2 px-6 py-12 text-center", className)}
    >
      {busy && <Spinner className="size-6 text-muted-foreground" />}
      {Icon && <Icon aria-hidden="true" className="size-8 text-muted-foreground" />}
      {title && <p className="font-medium">{title}</p>}
      {text && <p className="text-sm text-muted-foreground">{text}</p>}
      {children}
    </div>
  );
}

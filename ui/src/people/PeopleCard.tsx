// The card that stands in for a people view's body: a spinner while loading, or a title, a text
// and what the user can do next.

import type { ReactNode } from "react";
import { Spinner } from "../components/ui/spinner";

export function LoadingCard({ label }: { label: string }) {
  return (
    <div role="status" aria-label={label} className="tile grid place-items-center px-6 py-16">
      <Spinner className="size-6 text-muted-foreground" />
    </div>
  );
}

export function PeopleCard({
  title,
  text,
  children,
}: {
  title: string;
  text: string;
  children?: ReactNode;
}) {
  return (
    <section className="glass mx-auto grid w-full max-w-md justify-items-center gap-3 rounded-xl p-8 text-center">
      <h2 className="text-lg font-semibold">{title}</h2>
      <p className="text-sm text-muted-foreground">{text}</p>
      {children}
    </section>
  );
}

import { NOT_FOUND_TITLE } from "../routes";

export function NotFoundPage() {
  return (
    <div className="grid min-h-[60vh] place-items-center px-6">
      <p className="text-sm text-muted-foreground">{NOT_FOUND_TITLE}</p>
    </div>
  );
}

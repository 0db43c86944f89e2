// A page's own search field: a rounded box with a magnifier, the text input and, when the page
// names a clear label, a button that empties it. The page sets the box's size.

import { Search, X } from "lucide-react";

export function SearchField({
  value,
  onChange,
  label,
  placeholder = label,
  clearLabel,
  className,
}: {
  value: string;
  onChange: (value: string) => void;
  label: string;
  placeholder?: string;
  clearLabel?: string;
  className: string;
}) {
  return (
    <div className={`glass flex items-center gap-2 rounded-full px-3 ${className}`}>
      <Search aria-hidden="true" className="size-4 shrink-0 text-muted-foreground" />
      <input
        type="text"
        aria-label={label}
        placeholder={placeholder}
        value={value}
        onChange={(e) => onChange(e.target.value)}
        className="min-w-0 flex-1 bg-transparent text-sm outline-none placeholder:text-muted-foreground"
      />
      {clearLabel !== undefined && value !== "" && (
        <button
          type="button"
          aria-label={clearLabel}
          onClick={() => onChange("")}
          className="grid size-7 shrink-0 place-items-center rounded-full text-muted-foreground hover:bg-accent"
        >
          <X aria-hidden="true" className="size-4" />
        </button>
      )}
    </div>
  );
}

// A person's name: a large button at rest, a text field with the names of other people as
// suggestions while editing. A commit sends the name only when it changed; Escape sends nothing.
// When another person already bears the name, the owner is told so it can offer a merge.

import { Pencil } from "lucide-react";
import { useId, useRef, useState, type KeyboardEvent } from "react";
import type { PersonSummary } from "../core";
import { cn } from "../components/ui/cn";
import { usePeople } from "./people";
import {
  ADD_NAME,
  NAME_TOO_LONG,
  PERSON,
  displayName,
  nameSuggestions,
  withinNameLimit,
} from "./people-text";
import { menuPanel } from "../components/ui/menu";
import { PersonName } from "../components/person-name";

export function PersonNameEditor({
  person,
  onClash,
}: {
  person: PersonSummary;
  /** The id of the person who already has the name just tried. */
  onClash: (otherId: number) => void;
}) {
  const { people, rename } = usePeople();
  const [editing, setEditing] = useState(false);
  const [typed, setTyped] = useState("");
  // Set when a paste or typing ran past the longest name, which was then cut to it.
  const [cut, setCut] = useState(false);
  const [highlighted, setHighlighted] = useState(-1);
  // A commit happens once per editing, whichever of Enter, a choice or the blur comes first.
  const committed = useRef(false);
  const listId = useId();
  const suggestions = editing ? nameSuggestions(people ?? [], typed, person.id) : [];

  const commit = (value: string) => {
    if (committed.current) return;
    committed.current = true;
    setEditing(false);
    if (value.trim() === (person.name ?? "")) return;
    void rename(person.id, value).then((other) => {
      if (other !== null && other !== person.id) onClash(other);
    });
  };
  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      if (suggestions.length === 0) return;
      e.preventDefault();
      const step = e.key === "ArrowDown" ? 1 : -1;
      // Steps through the suggestions and back to none at either end.
      setHighlighted((h) => {
        const next = h + step;
        return next >= suggestions.length ? -1 : next < -1 ? suggestions.length - 1 : next;
      });
    } else if (e.key === "Enter") {
      e.preventDefault();
      const chosen = suggestions[highlighted];
      commit(chosen ?? typed);
    } else if (e.key === "Escape") {
      e.preventDefault();
      committed.current = true;
      setEditing(false);
    }
  };

  if (!editing) {
    return (
      <button
        type="button"
        onClick={() => {
          setTyped(person.name ?? "");
          setCut(false);
          setHighlighted(-1);
          committed.current = false;
          setEditing(true);
        }}
        className="group flex items-center gap-2 rounded-lg text-left text-3xl font-semibold tracking-tight outline-none focus-visible:ring-2 focus-visible:ring-ring"
      >
        <span className={cn(person.name === null && "text-muted-foreground")}>
          <PersonName name={displayName(person)} />
        </span>
        <Pencil
          aria-hidden="true"
          className="size-5 text-muted-foreground opacity-0 transition-opacity group-hover:opacity-100 group-focus-visible:opacity-100"
        />
      </button>
    );
  }
  const open = suggestions.length > 0;
  const active = highlighted >= 0 && highlighted < suggestions.length ? highlighted : -1;
  return (
    <div className="relative w-full max-w-md">
      <input
        autoFocus
        type="text"
        role="combobox"
        aria-label={PERSON.name}
        aria-expanded={open}
        aria-controls={listId}
        aria-autocomplete="list"
        aria-activedescendant={active >= 0 ? `${listId}-${active}` : undefined}
        placeholder={ADD_NAME}
        value={typed}
        onChange={(e) => {
          // Counted in code points, as the core counts: the field's maxLength would count an
          // emoji twice.
          const kept = withinNameLimit(e.target.value);
          setCut(kept !== e.target.value);
          setTyped(kept);
          setHighlighted(-1);
        }}
        onKeyDown={onKeyDown}
        onBlur={() => commit(typed)}
        className="glass h-12 w-full rounded-lg px-3 text-2xl font-semibold outline-none focus-visible:ring-2 focus-visible:ring-ring"
      />
      {cut && (
        <p role="status" className="mt-1 text-sm text-muted-foreground">
          {NAME_TOO_LONG}
        </p>
      )}
      {open && (
        <ul
          id={listId}
          role="listbox"
          aria-label={PERSON.name}
          className={menuPanel("absolute inset-x-0 top-full z-30 mt-1")}
        >
          {suggestions.map((name, i) => (
            <li
              key={name + i}
              id={`${listId}-${i}`}
              role="option"
              aria-selected={i === active}
              // Keeps the focus in the field, so choosing is not also a blur.
              onMouseDown={(e) => e.preventDefault()}
              onClick={() => commit(name)}
              className={cn(
                "cursor-default rounded-md px-3 py-1.5 text-sm",
                i === active && "bg-accent text-accent-foreground",
              )}
            >
              <PersonName name={name} />
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

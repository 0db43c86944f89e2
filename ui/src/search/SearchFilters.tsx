// The result filters over the hits: the modified date, the library folders (when there is more
// than one) and, while People is on, the people in the photos. Ticking keeps a menu open.

import { Check, ChevronDown } from "lucide-react";
import { DropdownMenu } from "radix-ui";
import type { ReactNode } from "react";
import type { PersonSummary } from "../core";
import { useSettings } from "../state/app-state";
import { cn } from "../components/ui/cn";
import { fileName } from "../lib/paths";
import { foldersLabel, toggleFolder, ALL_FOLDERS } from "./filters";
import { DATE_RANGES } from "../lib/search-options";
import { FaceAvatar } from "../components/FaceAvatar";
import { useSearch, type DateRange, type PeopleMode } from "./search";
import * as text from "./search-text";
import { menuRow } from "../components/ui/menu";
import { PersonName } from "../components/person-name";

const TRIGGER =
  "glass inline-flex h-8 max-w-48 items-center gap-1.5 rounded-lg px-2.5 text-sm hover:text-foreground";
const ITEM = menuRow("px-2");

function Menu({ label, shown, children }: { label: string; shown: string; children: ReactNode }) {
  return (
    <DropdownMenu.Root modal={false}>
      <DropdownMenu.Trigger aria-label={label} className={TRIGGER}>
        <span className="truncate">{shown}</span>
        <ChevronDown aria-hidden="true" className="size-3.5 shrink-0 opacity-60" />
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content
          align="end"
          sideOffset={6}
          className="glass-overlay z-50 max-h-80 min-w-48 overflow-y-auto rounded-xl p-1 shadow-lg"
        >
          {children}
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}

function Tick({ on }: { on: boolean }) {
  return (
    <Check aria-hidden="true" className={cn("size-4 shrink-0", on ? "opacity-100" : "opacity-0")} />
  );
}

const keepOpen = (e: Event) => e.preventDefault();

/** Every visible person, plus hidden ones that are already chosen. */
export function offeredPeople(
  people: readonly PersonSummary[],
  chosen: readonly number[],
): PersonSummary[] {
  return people.filter((p) => !p.hidden || chosen.includes(p.id));
}

function FolderMenu() {
  const { settings } = useSettings();
  const { folders, setFolders } = useSearch();
  const library = settings?.folders ?? [];
  if (library.length < 2) return null;
  const all = library.map((f) => f.id);
  return (
    <Menu label={text.FOLDERS} shown={foldersLabel(library, folders)}>
      <DropdownMenu.CheckboxItem
        className={ITEM}
        checked={folders === null}
        onSelect={() => setFolders(null)}
      >
        <Tick on={folders === null} />
        {ALL_FOLDERS}
      </DropdownMenu.CheckboxItem>
      <DropdownMenu.Separator className="my-1 h-px bg-border" />
      {library.map((folder) => {
        const on = folders === null || folders.includes(folder.id);
        return (
          <DropdownMenu.CheckboxItem
            key={folder.id}
            className={ITEM}
            checked={on}
            onSelect={keepOpen}
            onCheckedChange={() => setFolders(toggleFolder(folders, folder.id, all))}
          >
            <Tick on={on} />
            <span className="truncate">{fileName(folder.path)}</span>
          </DropdownMenu.CheckboxItem>
        );
      })}
    </Menu>
  );
}

/** The people a search can be narrowed to while People is on (null until they have loaded). */
export interface SearchPeople {
  enabled: boolean;
  people: readonly PersonSummary[] | null;
}

function PeopleMenu({ people: { enabled, people: everyone } }: { people: SearchPeople }) {
  const { people: chosen, peopleMode, setPeople, setPeopleMode } = useSearch();
  const offered = offeredPeople(everyone ?? [], chosen);
  if (!enabled || offered.length === 0) return null;
  const chosenPeople = chosen.map((id) => ({
    name: (everyone ?? []).find((p) => p.id === id)?.name ?? null,
  }));
  const toggle = (id: number) =>
    setPeople(chosen.includes(id) ? chosen.filter((x) => x !== id) : [...chosen, id]);
  return (
    <Menu label={text.PEOPLE} shown={text.peopleLabel(chosenPeople)}>
      <DropdownMenu.Item className={ITEM} onSelect={() => setPeople([])}>
        <Tick on={chosen.length === 0} />
        {text.ANYONE}
      </DropdownMenu.Item>
      {chosen.length > 1 && (
        <DropdownMenu.Group>
          <DropdownMenu.Label className="px-2 pt-2 pb-1 text-xs text-muted-foreground">
            {text.SHOW_PHOTOS_WITH}
          </DropdownMenu.Label>
          <DropdownMenu.RadioGroup
            value={peopleMode}
            onValueChange={(mode) => setPeopleMode(mode as PeopleMode)}
          >
            {(
              [
                ["all", text.ALL_OF_THEM],
                ["any", text.ANY_OF_THEM],
              ] as const
            ).map(([mode, label]) => (
              <DropdownMenu.RadioItem key={mode} value={mode} className={ITEM} onSelect={keepOpen}>
                <Tick on={peopleMode === mode} />
                {label}
              </DropdownMenu.RadioItem>
            ))}
          </DropdownMenu.RadioGroup>
        </DropdownMenu.Group>
      )}
      <DropdownMenu.Separator className="my-1 h-px bg-border" />
      {offered.map((person) => (
        <DropdownMenu.CheckboxItem
          key={person.id}
          className={ITEM}
          checked={chosen.includes(person.id)}
          onSelect={keepOpen}
          onCheckedChange={() => toggle(person.id)}
        >
          <Tick on={chosen.includes(person.id)} />
          <FaceAvatar crop={person.cover} name={person.name} className="size-6" />
          {person.name === null ? (
            <span className="text-muted-foreground">{text.UNNAMED_PERSON}</span>
          ) : (
            <span className="truncate">
              <PersonName name={person.name} />
            </span>
          )}
        </DropdownMenu.CheckboxItem>
      ))}
    </Menu>
  );
}

export function SearchFilters({ people }: { people: SearchPeople }) {
  const { dateRange, setDateRange } = useSearch();
  return (
    <div className="flex flex-wrap items-center gap-2">
      <select
        aria-label={text.MODIFIED_DATE}
        value={dateRange}
        onChange={(e) => setDateRange(e.target.value as DateRange)}
        className={cn(
          TRIGGER,
          "appearance-none",
          dateRange !== "any" && "font-semibold text-primary",
        )}
      >
        {DATE_RANGES.map(({ value, label }) => (
          <option key={value} value={value}>
            {label}
          </option>
        ))}
      </select>
      <FolderMenu />
      <PeopleMenu people={people} />
    </div>
  );
}

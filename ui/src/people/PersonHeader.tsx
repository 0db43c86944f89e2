// One person's header: the cover, the name editor, the counts and the "More" menu with the
// cover chooser, the merge dialog and hiding. A merge that leaves another person replaces the
// page's address with that person's, so "back" skips the merged-away one.

import { Ellipsis } from "lucide-react";
import { DropdownMenu } from "radix-ui";
import { useEffect, useState } from "react";
import { useNavigate } from "react-router";
import * as core from "../core";
import type { FaceInfo, PersonSummary } from "../core";
import { ConfirmDialog } from "../components/ConfirmDialog";
import { FaceAvatar } from "../components/FaceAvatar";
import { Button } from "../components/ui/button";
import { cn } from "../components/ui/cn";
import { usePeople } from "./people";
import { PeopleDialog } from "./PeopleDialog";
import { PersonNameEditor } from "./PersonNameEditor";
import {
  MERGE,
  PERSON,
  UNNAMED_PERSON,
  countsText,
  coverText,
  mergeDialogText,
  mergeWithText,
  mergeWithTitle,
  pairMergeOrder,
  personUrl,
} from "./people-text";
import { menuPanel, menuRow } from "../components/ui/menu";
import { PersonName, withName } from "../components/person-name";

const ITEM = menuRow("relative px-3");

function usePersonFaces(personId: number, open: boolean, revision: number): FaceInfo[] {
  const [faces, setFaces] = useState<FaceInfo[]>([]);
  useEffect(() => {
    if (!open || !core.inShell()) return;
    let live = true;
    core.personFaces(personId).then(
      (list) => live && setFaces(list),
      () => live && setFaces([]),
    );
    return () => {
      live = false;
    };
  }, [personId, open, revision]);
  return open ? faces : [];
}

function CoverChooser({
  person,
  open,
  onOpenChange,
}: {
  person: PersonSummary;
  open: boolean;
  onOpenChange: (open: boolean) => void;
}) {
  const { revision, setCover } = usePeople();
  const faces = usePersonFaces(person.id, open, revision);
  return (
    <PeopleDialog
      open={open}
      onOpenChange={onOpenChange}
      title={PERSON.chooseCover}
      text={withName(coverText, person.name)}
    >
      <ul className="grid max-h-[60vh] grid-cols-4 gap-3 overflow-y-auto p-1 sm:grid-cols-5">
        {faces.map((face) => {
          const chosen = face.faceId === person.coverFaceId;
          return (
            <li key={face.faceId} className="grid place-items-center">
              <button
                type="button"
                aria-label={PERSON.useAsCover}
                aria-pressed={chosen}
                onClick={() => {
                  void setCover(person.id, face.faceId);
                  onOpenChange(false);
                }}
                className={cn(
                  "rounded-full outline-none focus-visible:ring-2 focus-visible:ring-ring",
                  chosen && "ring-4 ring-primary ring-offset-2 ring-offset-card",
                )}
              >
                <FaceAvatar crop={face.crop} name={person.name} className="size-16" />
              </button>
            </li>
          );
        })}
      </ul>
    </PeopleDialog>
  );
}

function MergeDialog({
  person,
  open,
  onOpenChange,
  onMerged,
}: {
  person: PersonSummary;
  open: boolean;
  onOpenChange: (open: boolean) => void;
  onMerged: (id: number) => void;
}) {
  const { people, merge } = usePeople();
  const others = (people ?? []).filter((p) => p.id !== person.id);
  return (
    <PeopleDialog
      open={open}
      onOpenChange={onOpenChange}
      title={MERGE}
      text={withName(mergeDialogText, person.name)}
    >
      <ul className="grid max-h-[60vh] gap-1 overflow-y-auto">
        {others.map((other) => (
          <li key={other.id}>
            <button
              type="button"
              onClick={() => {
                onOpenChange(false);
                void merge(pairMergeOrder(person, other)).then((id) => {
                  if (id !== null && id !== person.id) onMerged(id);
                });
              }}
              className="flex w-full items-center gap-3 rounded-lg px-2 py-1.5 text-left hover:bg-accent"
            >
              <FaceAvatar crop={other.cover} name={other.name} className="size-10" />
              <span className="grid min-w-0">
                <span
                  className={cn(
                    "truncate font-medium",
                    other.name === null && "text-muted-foreground",
                  )}
                >
                  {other.name === null ? UNNAMED_PERSON : <PersonName name={other.name} />}
                </span>
                <span className="text-xs text-muted-foreground">{countsText(other)}</span>
              </span>
            </button>
          </li>
        ))}
      </ul>
    </PeopleDialog>
  );
}

export function PersonHeader({ person }: { person: PersonSummary }) {
  const { people, merge, setHidden } = usePeople();
  const navigate = useNavigate();
  const [dialog, setDialog] = useState<"cover" | "merge" | null>(null);
  const [offered, setOffered] = useState<PersonSummary | null>(null);
  const moveTo = (id: number) => void navigate(personUrl(id), { replace: true });

  return (
    <header className="flex flex-wrap items-center gap-5">
      <FaceAvatar crop={person.cover} name={person.name} className="size-20 text-2xl sm:size-24" />
      <div className="grid min-w-0 flex-1 gap-1">
        <PersonNameEditor
          key={`${person.id}:${person.name ?? ""}`}
          person={person}
          onClash={(otherId) => {
            const other = people?.find((p) => p.id === otherId);
            if (other) setOffered(other);
          }}
        />
        <p className="text-sm text-muted-foreground">
          {countsText(person) + (person.hidden ? PERSON.hidden : "")}
        </p>
      </div>
      <DropdownMenu.Root>
        <DropdownMenu.Trigger asChild>
          <Button variant="outline" size="icon" className="rounded-full" aria-label={PERSON.more}>
            <Ellipsis aria-hidden="true" />
          </Button>
        </DropdownMenu.Trigger>
        <DropdownMenu.Portal>
          <DropdownMenu.Content align="end" sideOffset={4} className={menuPanel("z-50 min-w-44")}>
            <DropdownMenu.Item className={ITEM} onSelect={() => setDialog("cover")}>
              {PERSON.chooseCover}
            </DropdownMenu.Item>
            <DropdownMenu.Item className={ITEM} onSelect={() => setDialog("merge")}>
              {PERSON.mergeMenu}
            </DropdownMenu.Item>
            <DropdownMenu.Item
              className={ITEM}
              onSelect={() => void setHidden(person.id, !person.hidden)}
            >
              {person.hidden ? PERSON.show : PERSON.hide}
            </DropdownMenu.Item>
          </DropdownMenu.Content>
        </DropdownMenu.Portal>
      </DropdownMenu.Root>
      <CoverChooser
        person={person}
        open={dialog === "cover"}
        onOpenChange={(open) => setDialog(open ? "cover" : null)}
      />
      <MergeDialog
        person={person}
        open={dialog === "merge"}
        onOpenChange={(open) => setDialog(open ? "merge" : null)}
        onMerged={moveTo}
      />
      <ConfirmDialog
        open={offered !== null}
        onOpenChange={(open) => !open && setOffered(null)}
        title={withName(mergeWithTitle, offered?.name ?? null)}
        text={withName(mergeWithText, offered?.name ?? null)}
        action={MERGE}
        destructive={false}
        onAction={() => {
          const other = offered;
          setOffered(null);
          if (!other) return;
          void merge([other.id, person.id]).then((id) => {
            if (id !== null) moveTo(id);
          });
        }}
      />
    </header>
  );
}

// The people of the library for every page of the main window, and every people and face
// action. The list follows the settings, the library revision and whether indexing runs; each
// action is one command, after which the revision is raised and the list reloaded, so pages that
// show face data redraw from fresh data even when the command failed.

import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useMemo,
  useRef,
  useState,
  type ReactNode,
} from "react";
import * as core from "../core";
import type { FaceBox, FaceInfo, FaceTarget, PersonSummary } from "../core";
import { useIndexing, useLibraryRevision, usePeopleEnabled } from "../state/app-state";
import { guarded } from "../state/guarded";
import { holdSubscriptions } from "../lib/subscriptions";
import { NAME_TOO_LONG, nameTooLong } from "./people-text";

export interface PeopleActions {
  /** Answers the id of another person who already has the name, or null when it was set. */
  rename: (id: number, name: string) => Promise<number | null>;
  /** The first id remains; answers its id, or null when the merge failed. */
  merge: (ids: number[]) => Promise<number | null>;
  setHidden: (personId: number, hidden: boolean) => Promise<void>;
  setCover: (personId: number, faceId: number) => Promise<void>;
  assignFace: (faceId: number, target: FaceTarget) => Promise<void>;
  removeFace: (faceId: number) => Promise<void>;
  addFace: (fileId: number, rect: FaceBox) => Promise<FaceInfo | null>;
  dismissFace: (faceId: number) => Promise<void>;
  answerReview: (faceId: number, personId: number, yes: boolean) => Promise<void>;
}

export interface PeopleState extends PeopleActions {
  enabled: boolean;
  /** Null until the first load has finished. */
  people: readonly PersonSummary[] | null;
  revision: number;
  refresh: () => Promise<void>;
}

const PeopleContext = createContext<PeopleState | null>(null);
const NOBODY: readonly PersonSummary[] = [];

async function loadPeople(): Promise<PersonSummary[]> {
  try {
    return await core.peopleList();
  } catch {
    return [];
  }
}

export function PeopleProvider({ children }: { children: ReactNode }) {
  const { index } = useIndexing();
  const libraryRevision = useLibraryRevision();
  const enabled = usePeopleEnabled();
  const indexing = (index?.active ?? null) !== null;
  const [people, setPeople] = useState<readonly PersonSummary[] | null>(null);
  const [revision, setRevision] = useState(0);
  // Every load takes a number; only the latest one may store its answer.
  const latestLoad = useRef(0);

  const refresh = useCallback(async () => {
    if (!core.inShell()) return;
    const load = ++latestLoad.current;
    const list = await loadPeople();
    if (load === latestLoad.current) setPeople(list);
  }, []);

  useEffect(() => {
    if (!enabled || !core.inShell()) return;
    let live = true;
    const load = ++latestLoad.current;
    void loadPeople().then((list) => {
      if (live && load === latestLoad.current) setPeople(list);
    });
    return () => {
      live = false;
    };
  }, [enabled, libraryRevision, indexing]);

  useEffect(() => {
    if (!core.inShell()) return;
    return holdSubscriptions([
      core.onPeopleChanged(() => {
        setRevision((r) => r + 1);
        void refresh();
      }),
    ]);
  }, [refresh]);

  const actions = useMemo<PeopleActions>(() => {
    const act = async <T,>(call: () => Promise<T>): Promise<T | null> => {
      const result = await guarded(call);
      setRevision((r) => r + 1);
      await refresh();
      return result.ok ? result.value : null;
    };
    const quiet = async (call: () => Promise<unknown>) => {
      await act(call);
    };
    return {
      // A name the core would refuse as too long is told in a sentence, not its argument error.
      rename: (id, name) =>
        act(() =>
          nameTooLong(name)
            ? Promise.reject(new Error(NAME_TOO_LONG))
            : core.renamePerson(id, name),
        ),
      merge: (ids) => act(() => core.mergePeople(ids)),
      setHidden: (personId, hidden) => quiet(() => core.setPersonHidden(personId, hidden)),
      setCover: (personId, faceId) => quiet(() => core.setCover(personId, faceId)),
      assignFace: (faceId, target) => quiet(() => core.assignFace(faceId, target)),
      removeFace: (faceId) => quiet(() => core.removeFaceFromPerson(faceId)),
      addFace: (fileId, rect) => act(() => core.addFace(fileId, rect)),
      dismissFace: (faceId) => quiet(() => core.dismissFace(faceId)),
      answerReview: (faceId, personId, yes) =>
        quiet(() => core.answerReview(faceId, personId, yes)),
    };
  }, [refresh]);

  const state = useMemo<PeopleState>(
    () => ({ enabled, people: enabled ? people : NOBODY, revision, refresh, ...actions }),
    [enabled, people, revision, refresh, actions],
  );
  return <PeopleContext.Provider value={state}>{children}</PeopleContext.Provider>;
}

export function usePeople(): PeopleState {
  const state = useContext(PeopleContext);
  if (!state) throw new Error("usePeople must be used inside PeopleProvider");
  return state;
}

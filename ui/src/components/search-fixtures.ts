// The core answers of a library that is ready to search, for the tests of the pages that search.

const folder = (id: string, path: string) => ({ id, path, people: true });

export function library(peopleEnabled: boolean) {
  return {
    get_settings: {
      folders: [folder("f1", "/photos/a"), folder("f2", "/photos/b")],
      peopleEnabled,
    },
    model_status: { active: "compact", variants: [{ variant: "compact", installed: true }] },
    runtime_status: { loaded: null, devices: null },
    index_status: {
      active: null,
      queued: [],
      offline: [],
      paused: null,
      folders: { f1: { indexed: 1234 } },
    },
    recovery_status: { index: null, settings: null, restorableFolders: [] },
    people_list: [],
  };
}

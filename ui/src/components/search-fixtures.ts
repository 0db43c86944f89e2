// The core answers of a library that is ready to search, for the tests of the pages that search.

import { answers, folder, indexStatus, INSTALLED_MODEL, SETTINGS } from "../../tests/answers.js";

export function library(peopleEnabled: boolean) {
  return answers({
    get_settings: {
      ...SETTINGS,
      folders: [folder("f1", "/photos/a"), folder("f2", "/photos/b")],
      peopleEnabled,
    },
    model_status: INSTALLED_MODEL,
    index_status: indexStatus({ f1: 1234 }),
    people_list: [],
  });
}

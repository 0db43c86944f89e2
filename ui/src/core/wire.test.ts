// @vitest-environment node
// The core's recorded answers (tests/wire/<command>.json, written by the core's own tests) against
// the answer types the wrappers declare. At type level each file must be assignable to its
// wrapper's answer; at run time the answer type is read from commands.ts with the TypeScript
// checker (tests/answer-types.js), and every object's keys must be exactly its type's (optional
// ones may be absent), so a key renamed in the core or in types.ts fails here.

import { readdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { fakeAnswerMismatches, mismatches, readWrappers } from "../../tests/answer-types.js";
import type * as core from "./commands";
import addFace from "../../../tests/wire/add_face.json";
import addFolder from "../../../tests/wire/add_folder.json";
import answerReview from "../../../tests/wire/answer_review.json";
import assignFace from "../../../tests/wire/assign_face.json";
import backupLibrary from "../../../tests/wire/backup_library.json";
import cancelBackup from "../../../tests/wire/cancel_backup.json";
import cancelDuplicates from "../../../tests/wire/cancel_duplicates.json";
import cancelIndexing from "../../../tests/wire/cancel_indexing.json";
import cancelModelDownload from "../../../tests/wire/cancel_model_download.json";
import dequeueFolder from "../../../tests/wire/dequeue_folder.json";
import dismissFace from "../../../tests/wire/dismiss_face.json";
import dismissSettingsNotice from "../../../tests/wire/dismiss_settings_notice.json";
import facesInFile from "../../../tests/wire/faces_in_file.json";
import facesStatus from "../../../tests/wire/faces_status.json";
import findDuplicates from "../../../tests/wire/find_duplicates.json";
import getSettings from "../../../tests/wire/get_settings.json";
import hideQuickSearch from "../../../tests/wire/hide_quick_search.json";
import imageFaces from "../../../tests/wire/image_faces.json";
import indexFolders from "../../../tests/wire/index_folders.json";
import indexIssues from "../../../tests/wire/index_issues.json";
import indexStatus from "../../../tests/wire/index_status.json";
import inspectBackup from "../../../tests/wire/inspect_backup.json";
import isStoreInstall from "../../../tests/wire/is_store_install.json";
import listDrives from "../../../tests/wire/list_drives.json";
import loadModel from "../../../tests/wire/load_model.json";
import mergePeople from "../../../tests/wire/merge_people.json";
import modelStatus from "../../../tests/wire/model_status.json";
import openImageInMain from "../../../tests/wire/open_image_in_main.json";
import openInMain from "../../../tests/wire/open_in_main.json";
import pauseIndexing from "../../../tests/wire/pause_indexing.json";
import peopleList from "../../../tests/wire/people_list.json";
import personFaces from "../../../tests/wire/person_faces.json";
import rebuildIndex from "../../../tests/wire/rebuild_index.json";
import recoveryStatus from "../../../tests/wire/recovery_status.json";
import recycleFiles from "../../../tests/wire/recycle_files.json";
import removeFaceData from "../../../tests/wire/remove_face_data.json";
import removeFaceFromPerson from "../../../tests/wire/remove_face_from_person.json";
import removeFaceModels from "../../../tests/wire/remove_face_models.json";
import removeFolder from "../../../tests/wire/remove_folder.json";
import removeModel from "../../../tests/wire/remove_model.json";
import removeVideoSupport from "../../../tests/wire/remove_video_support.json";
import renamePerson from "../../../tests/wire/rename_person.json";
import reopenIndex from "../../../tests/wire/reopen_index.json";
import restoreFolders from "../../../tests/wire/restore_folders.json";
import restoreLibrary from "../../../tests/wire/restore_library.json";
import resumeIndexing from "../../../tests/wire/resume_indexing.json";
import retryIssues from "../../../tests/wire/retry_issues.json";
import reviewQueue from "../../../tests/wire/review_queue.json";
import runtimeStatus from "../../../tests/wire/runtime_status.json";
import searchFiles from "../../../tests/wire/search_files.json";
import setCover from "../../../tests/wire/set_cover.json";
import setCpuLimit from "../../../tests/wire/set_cpu_limit.json";
import setFavorite from "../../../tests/wire/set_favorite.json";
import setFolderModel from "../../../tests/wire/set_folder_model.json";
import setFolderPeople from "../../../tests/wire/set_folder_people.json";
import setFolderVideoFaces from "../../../tests/wire/set_folder_video_faces.json";
import setImageDetail from "../../../tests/wire/set_image_detail.json";
import setKeepInTray from "../../../tests/wire/set_keep_in_tray.json";
import setModelRoot from "../../../tests/wire/set_model_root.json";
import setModelVariant from "../../../tests/wire/set_model_variant.json";
import setNotifyWhenDone from "../../../tests/wire/set_notify_when_done.json";
import setPauseOnBattery from "../../../tests/wire/set_pause_on_battery.json";
import setPeopleEnabled from "../../../tests/wire/set_people_enabled.json";
import setPeopleVideoDetail from "../../../tests/wire/set_people_video_detail.json";
import setPeopleVideos from "../../../tests/wire/set_people_videos.json";
import setPersonHidden from "../../../tests/wire/set_person_hidden.json";
import setQuickSearchShortcut from "../../../tests/wire/set_quick_search_shortcut.json";
import setReadTextInImages from "../../../tests/wire/set_read_text_in_images.json";
import setUseGpu from "../../../tests/wire/set_use_gpu.json";
import setWatchFolders from "../../../tests/wire/set_watch_folders.json";
import stagePastedImage from "../../../tests/wire/stage_pasted_image.json";
import storageUsage from "../../../tests/wire/storage_usage.json";
import textReadingAvailable from "../../../tests/wire/text_reading_available.json";
import unloadModel from "../../../tests/wire/unload_model.json";
import videoSupportStatus from "../../../tests/wire/video_support_status.json";
import unrecorded from "../../../tests/wire/unrecorded.json";

type Answer<F> = F extends (...args: never[]) => Promise<infer T> ? T : never;
// An imported JSON file types its texts as string, not as the literals of a union; an answer the
// pages ignore (void) is null on the wire.
type Wire<T> = T extends void
  ? null
  : T extends string
    ? string
    : T extends (infer E)[]
      ? Wire<E>[]
      : T extends object
        ? { [K in keyof T]: Wire<T[K]> }
        : T;
type WireOf<F> = Wire<Answer<F>>;

const goldens: Record<string, unknown> = {
  add_face: addFace satisfies WireOf<typeof core.addFace>,
  add_folder: addFolder satisfies WireOf<typeof core.addFolder>,
  answer_review: answerReview satisfies WireOf<typeof core.answerReview>,
  assign_face: assignFace satisfies WireOf<typeof core.assignFace>,
  backup_library: backupLibrary satisfies WireOf<typeof core.backupLibrary>,
  cancel_backup: cancelBackup satisfies WireOf<typeof core.cancelBackup>,
  cancel_duplicates: cancelDuplicates satisfies WireOf<typeof core.cancelDuplicates>,
  cancel_indexing: cancelIndexing satisfies WireOf<typeof core.cancelIndexing>,
  cancel_model_download: cancelModelDownload satisfies WireOf<typeof core.cancelModelDownload>,
  dequeue_folder: dequeueFolder satisfies WireOf<typeof core.dequeueFolder>,
  dismiss_face: dismissFace satisfies WireOf<typeof core.dismissFace>,
  dismiss_settings_notice: dismissSettingsNotice satisfies WireOf<
    typeof core.dismissSettingsNotice
  >,
  faces_in_file: facesInFile satisfies WireOf<typeof core.facesInFile>,
  faces_status: facesStatus satisfies WireOf<typeof core.facesStatus>,
  find_duplicates: findDuplicates satisfies WireOf<typeof core.findDuplicates>,
  get_settings: getSettings satisfies WireOf<typeof core.getSettings>,
  hide_quick_search: hideQuickSearch satisfies WireOf<typeof core.hideQuickSearch>,
  image_faces: imageFaces satisfies WireOf<typeof core.imageFaces>,
  index_folders: indexFolders satisfies WireOf<typeof core.indexFolders>,
  index_issues: indexIssues satisfies WireOf<typeof core.indexIssues>,
  index_status: indexStatus satisfies WireOf<typeof core.indexStatus>,
  inspect_backup: inspectBackup satisfies WireOf<typeof core.inspectBackup>,
  is_store_install: isStoreInstall satisfies WireOf<typeof core.isStoreInstall>,
  list_drives: listDrives satisfies WireOf<typeof core.listDrives>,
  load_model: loadModel satisfies WireOf<typeof core.loadModel>,
  merge_people: mergePeople satisfies WireOf<typeof core.mergePeople>,
  model_status: modelStatus satisfies WireOf<typeof core.modelStatus>,
  open_image_in_main: openImageInMain satisfies WireOf<typeof core.openImageInMain>,
  open_in_main: openInMain satisfies WireOf<typeof core.openInMain>,
  pause_indexing: pauseIndexing satisfies WireOf<typeof core.pauseIndexing>,
  people_list: peopleList satisfies WireOf<typeof core.peopleList>,
  person_faces: personFaces satisfies WireOf<typeof core.personFaces>,
  rebuild_index: rebuildIndex satisfies WireOf<typeof core.rebuildIndex>,
  recovery_status: recoveryStatus satisfies WireOf<typeof core.recoveryStatus>,
  recycle_files: recycleFiles satisfies WireOf<typeof core.recycleFiles>,
  remove_face_data: removeFaceData satisfies WireOf<typeof core.removeFaceData>,
  remove_face_from_person: removeFaceFromPerson satisfies WireOf<typeof core.removeFaceFromPerson>,
  remove_face_models: removeFaceModels satisfies WireOf<typeof core.removeFaceModels>,
  remove_folder: removeFolder satisfies WireOf<typeof core.removeFolder>,
  remove_model: removeModel satisfies WireOf<typeof core.removeModel>,
  remove_video_support: removeVideoSupport satisfies WireOf<typeof core.removeVideoSupport>,
  rename_person: renamePerson satisfies WireOf<typeof core.renamePerson>,
  reopen_index: reopenIndex satisfies WireOf<typeof core.reopenIndex>,
  restore_folders: restoreFolders satisfies WireOf<typeof core.restoreFolders>,
  restore_library: restoreLibrary satisfies WireOf<typeof core.restoreLibrary>,
  resume_indexing: resumeIndexing satisfies WireOf<typeof core.resumeIndexing>,
  retry_issues: retryIssues satisfies WireOf<typeof core.retryIssues>,
  review_queue: reviewQueue satisfies WireOf<typeof core.reviewQueue>,
  runtime_status: runtimeStatus satisfies WireOf<typeof core.runtimeStatus>,
  search_files: searchFiles satisfies WireOf<typeof core.searchFiles>,
  set_cover: setCover satisfies WireOf<typeof core.setCover>,
  set_cpu_limit: setCpuLimit satisfies WireOf<typeof core.setCpuLimit>,
  set_favorite: setFavorite satisfies WireOf<typeof core.setFavorite>,
  set_folder_model: setFolderModel satisfies WireOf<typeof core.setFolderModel>,
  set_folder_people: setFolderPeople satisfies WireOf<typeof core.setFolderPeople>,
  set_folder_video_faces: setFolderVideoFaces satisfies WireOf<typeof core.setFolderVideoFaces>,
  set_image_detail: setImageDetail satisfies WireOf<typeof core.setImageDetail>,
  set_keep_in_tray: setKeepInTray satisfies WireOf<typeof core.setKeepInTray>,
  set_model_root: setModelRoot satisfies WireOf<typeof core.setModelRoot>,
  set_model_variant: setModelVariant satisfies WireOf<typeof core.setModelVariant>,
  set_notify_when_done: setNotifyWhenDone satisfies WireOf<typeof core.setNotifyWhenDone>,
  set_pause_on_battery: setPauseOnBattery satisfies WireOf<typeof core.setPauseOnBattery>,
  set_people_enabled: setPeopleEnabled satisfies WireOf<typeof core.setPeopleEnabled>,
  set_people_video_detail: setPeopleVideoDetail satisfies WireOf<typeof core.setPeopleVideoDetail>,
  set_people_videos: setPeopleVideos satisfies WireOf<typeof core.setPeopleVideos>,
  set_person_hidden: setPersonHidden satisfies WireOf<typeof core.setPersonHidden>,
  set_quick_search_shortcut: setQuickSearchShortcut satisfies WireOf<
    typeof core.setQuickSearchShortcut
  >,
  set_read_text_in_images: setReadTextInImages satisfies WireOf<typeof core.setReadTextInImages>,
  set_use_gpu: setUseGpu satisfies WireOf<typeof core.setUseGpu>,
  set_watch_folders: setWatchFolders satisfies WireOf<typeof core.setWatchFolders>,
  stage_pasted_image: stagePastedImage satisfies WireOf<typeof core.stagePastedImage>,
  storage_usage: storageUsage satisfies WireOf<typeof core.storageUsage>,
  text_reading_available: textReadingAvailable satisfies WireOf<typeof core.textReadingAvailable>,
  unload_model: unloadModel satisfies WireOf<typeof core.unloadModel>,
  video_support_status: videoSupportStatus satisfies WireOf<typeof core.videoSupportStatus>,
};

describe("the core's answers against the pages' types", () => {
  const { checker, wrappers } = readWrappers();
  const recorded = readdirSync(fileURLToPath(new URL("../../../tests/wire/", import.meta.url)))
    .filter((file) => file.endsWith(".json"))
    .map((file) => file.slice(0, -".json".length))
    .filter((name) => name !== "unrecorded");

  it("checks every recorded answer at type level, each of a command the core builds", () => {
    expect(Object.keys(goldens).sort()).toEqual(recorded.sort());
    expect(recorded.filter((name) => !wrappers.has(name))).toEqual([]);
    expect(recorded.filter((name) => wrappers.get(name)?.notBuilt)).toEqual([]);
  });

  it("holds each built command's recorded answer, or the core's reason for none", () => {
    const unchecked = [...wrappers.values()]
      .filter((w) => !w.notBuilt && !recorded.includes(w.name) && !(w.name in unrecorded))
      .map((w) => w.name);
    expect(unchecked).toEqual([]);
    expect(Object.keys(unrecorded).filter((name) => !wrappers.has(name))).toEqual([]);
  });

  it.each(recorded)("%s answers exactly the keys of its type", (name) => {
    const wrapper = wrappers.get(name)!;
    expect(mismatches(checker, goldens[name], wrapper.answer, name)).toEqual([]);
  });

  it("finds a renamed, a missing and a stray key, and a text outside its union", () => {
    const settings = getSettings as Record<string, unknown>;
    const { modelRoot, ...rest } = settings;
    const type = wrappers.get("get_settings")!.answer;
    expect(mismatches(checker, { ...rest, dataRoot: modelRoot }, type, "s")).toEqual([
      "s.dataRoot: not in the type",
      "s.modelRoot: missing",
    ]);
    expect(mismatches(checker, { ...settings, cpuLimit: "half" }, type, "s")).toEqual([
      's.cpuLimit: "half"',
    ]);
    const folder = { ...(settings.folders as object[])[0], volume: { serial: 1, label: "L" } };
    expect(mismatches(checker, { ...settings, folders: [folder] }, type, "s")).toEqual([
      "s.folders[0].volume.relative: missing",
    ]);
  });
});

describe("the browser tests' fake answers against the pages' types", () => {
  const withoutCpuLimit = Object.fromEntries(
    Object.entries(getSettings).filter(([key]) => key !== "cpuLimit"),
  );
  it.each<[string, string, unknown, string[]]>([
    ["a declared answer", "get_settings", getSettings, []],
    ["a delayed one", "get_settings", { delayMs: 5, value: getSettings }, []],
    ["a missing key", "get_settings", withoutCpuLimit, ["get_settings.cpuLimit: missing"]],
    ["a delayed wrong one", "recycle_files", { delayMs: 5, value: "3" }, ["recycle_files: number"]],
    ["null for a value", "restore_library", null, ["restore_library: null"]],
    ["null for void", "rebuild_index", null, []],
    ["a refusal", "get_settings", { error: "busy" }, []],
    ["the shell's own command", "plugin:dialog|open", 7, []],
    ["a command no wrapper sends", "favorites_list", [], ["favorites_list: no wrapper sends it"]],
  ])("%s", (_, name, answer, problems) => {
    expect(fakeAnswerMismatches(name, answer)).toEqual(problems);
  });
});

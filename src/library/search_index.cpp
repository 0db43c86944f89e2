#include "library/search_index.h"

#include <algorithm>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "base/file_util.h"
#include "library/db_library.h"
#include "library/db_recovery.h"
#include "library/db_schema.h"
#include "library/db_vectors.h"
#include "library/thumbnails.h"
#include "settings/data_layout.h"

namespace lumetra::index {
namespace {

namespace fs = std::filesystem;

// One pass over the files rows for both columns: without an index on either, each pass reads
// every row.
constexpr const char* kFillModelAndDetail =
    "UPDATE files SET model = coalesce(model, ?1), detail = coalesce(detail, ?2) "
    "WHERE model IS NULL OR detail IS NULL";

struct Opened {
  db::Database conn;
  EmbeddingStore chunks;
};

Result<Opened> open_and_load(const fs::path& dir) {
  db::Database conn = LM_TRY(db::open_library(dir));
  EmbeddingStore chunks = LM_TRY(EmbeddingStore::open_chunks(conn));
  return Opened{std::move(conn), std::move(chunks)};
}

IndexProblem problem_of(const AppError& error) {
  return error.kind() == AppError::Kind::kDatabase ? IndexProblem::kDamaged
                                                   : IndexProblem::kUnavailable;
}

Result<db::Database> open_fallback() {
  db::Database conn = LM_TRY(db::open_in_memory());
  LM_TRY(db::migrate(conn));
  return conn;
}

}  // namespace

Result<std::unique_ptr<SearchIndex>> SearchIndex::open(const fs::path& data_root,
                                                       const settings::Settings& settings) {
  const fs::path dir = data_layout::index_dir(data_root);
  std::unique_ptr<SearchIndex> index;
  // An interrupted restore is settled first, so that no empty library is made in the place of
  // one that lies beside it. When that fails the library stays unavailable rather than new.
  Result<void> settled = finish_interrupted_swap(dir);
  Result<db::Database> opened = settled ? db::open_library_as_stored(dir)
                                        : Result<db::Database>(fail(std::move(settled).error()));
  if (opened) {
    index = std::make_unique<SearchIndex>(dir, std::move(*opened), IndexProblem::kNone);
  } else {
    db::Database fallback = LM_TRY(open_fallback());
    index = std::make_unique<SearchIndex>(dir, std::move(fallback), problem_of(opened.error()));
  }
  index->fill_model_ = settings::to_text(settings.model_variant);
  index->fill_detail_ = settings::to_text(settings.image_detail);
  return index;
}

Result<bool> SearchIndex::finish_open() {
  const fs::path thumbs = thumbs_dir();
  return on_library([&](db::Database& conn) -> Result<bool> {
    const size_t repointed = LM_TRY(db::repoint_thumbs_counted(conn, thumbs));
    db::Statement fill = LM_TRY(conn.prepare(kFillModelAndDetail));
    LM_TRY(fill.bind(1, std::string_view(fill_model_)));
    LM_TRY(fill.bind(2, std::string_view(fill_detail_)));
    LM_TRY(fill.run());
    return repointed > 0;
  });
}

SearchIndex::SearchIndex(fs::path dir, db::Database conn, IndexProblem problem)
    : conn_(std::move(conn)),
      load_state_(problem == IndexProblem::kNone ? LoadState::kUnloaded : LoadState::kLoaded),
      problem_(problem),
      dir_(std::move(dir)) {
  chunk_vectors_.state = load_state_;
  face_vectors_.state = load_state_;
}

void SearchIndex::LoadingStore::change(std::span<const int64_t> file_ids,
                                       const std::vector<StoreEntry>& entries, VectorStamp stamp) {
  if (state == LoadState::kLoaded) {
    store.replace_files(file_ids, entries);
    store.stamp(stamp);
  } else {
    changes.push_back({{file_ids.begin(), file_ids.end()}, entries, stamp});
  }
}

void SearchIndex::LoadingStore::install(EmbeddingStore loaded) {
  store = std::move(loaded);
  state = LoadState::kLoaded;
  changes.clear();
}

bool SearchIndex::LoadingStore::begin_load() {
  if (state != LoadState::kUnloaded) return false;
  state = LoadState::kLoading;
  return true;
}

bool SearchIndex::LoadingStore::finish_load(std::optional<EmbeddingStore> loaded) {
  if (state != LoadState::kLoading) return false;
  std::vector<StoreChange> waiting = std::exchange(changes, {});
  install(loaded ? std::move(*loaded) : EmbeddingStore());
  // Without a load there is nothing for the changes to amend: the failed library is not used.
  if (!loaded || store.file() == nullptr) {
    for (const StoreChange& c : waiting) store.replace_files(c.file_ids, c.entries);
    return true;
  }
  // The changes were committed in this order, each under "index lock", so the store ends at the
  // latest state among the load's and theirs.
  VectorStamp latest = store.file()->stamped();
  for (const StoreChange& c : waiting) {
    store.replace_files(c.file_ids, c.entries);
    if (c.stamp.generation == kChanging || latest.generation == kChanging) {
      latest.generation = kChanging;
    } else if (c.stamp.generation > latest.generation) {
      latest = c.stamp;
    }
  }
  if (!waiting.empty()) store.stamp(latest);
  return true;
}

Result<void> SearchIndex::load_vectors() {
  Result<void> loaded = load_stores();
  // The columns of a mapped store are checked against their checksums only now, after the
  // waiters were let go, while the user is still typing the first search. Readers may scan
  // meanwhile.
  if (loaded) {
    bool sound = false;
    {
      NamedSharedMutex::ReadGuard lock(vector_mu_);
      sound = chunk_vectors_.store.verify();
    }
    if (!sound) rebuild_damaged_chunks();
  }
  return loaded;
}

Result<void> SearchIndex::load_stores() {
  {
    NamedMutex::Guard lock(load_mu_);
    if (load_state_ != LoadState::kUnloaded) {
      load_done_.wait(lock,
                      [&]() LM_REQUIRES(load_mu_) { return load_state_ == LoadState::kLoaded; });
      if (load_failure_) return fail(*load_failure_);
      return {};
    }
    load_state_ = LoadState::kLoading;
  }
  // Marks the load ended however it ends, an exception included, so that no waiter is left
  // waiting.
  struct Ending {
    SearchIndex& index;
    std::optional<AppError> failure;
    ~Ending() {
      {
        NamedMutex::Guard lock(index.load_mu_);
        index.load_state_ = LoadState::kLoaded;
        index.load_failure_ = std::move(failure);
      }
      index.load_done_.notify_all();
    }
  };
  Result<void> loaded;
  {
    Ending ending{*this, std::nullopt};
    loaded = read_vector_stores();
    if (!loaded) ending.failure = loaded.error();
  }
  // A mapped store is ready at once but would fault its pages in during the first search; they
  // are mapped in here instead, after the waiters were let go, while the user is still typing
  // it. Readers may scan meanwhile.
  if (loaded) {
    NamedSharedMutex::ReadGuard lock(vector_mu_);
    chunk_vectors_.store.prefault();
  }
  return loaded;
}

void SearchIndex::await_vectors() {
  {
    NamedMutex::Guard lock(load_mu_);
    if (load_state_ == LoadState::kLoaded) return;
  }
  (void)load_stores();
}

Result<void> SearchIndex::read_vector_stores() {
  bool chunks_begun = false;
  {
    NamedSharedMutex::WriteGuard lock(vector_mu_);
    chunks_begun = chunk_vectors_.begin_load();
  }
  bool faces_begun = false;
  {
    NamedSharedMutex::WriteGuard lock(face_mu_);
    faces_begun = face_vectors_.begin_load();
  }
  if (!chunks_begun && !faces_begun) return {};
  // The tier is read once the face store is loading: a tier set later reloads the store itself.
  const std::optional<std::string> tier = active_face_tier();
  const fs::path file = index_dir() / db::kDatabaseFile;
  std::optional<EmbeddingStore> chunks;
  std::optional<EmbeddingStore> faces;
  // A connection of its own, so that commands go on using the library meanwhile; one read
  // transaction, so that both stores come from the same state of the file.
  Result<void> read = [&]() -> Result<void> {
    db::Database conn = LM_TRY(db::Database::open_read_only(file.string()));
    db::Transaction snapshot = LM_TRY(db::Transaction::begin(conn));
    if (chunks_begun) {
      chunks = LM_TRY(EmbeddingStore::open_chunks(conn, EmbeddingStore::Verify::kLater));
    }
    if (load_hook_) load_hook_();
    faces.emplace();
    if (faces_begun && tier) faces->append(LM_TRY(db::all_face_vectors(conn, *tier)));
    return snapshot.commit();
  }();
  if (read) {
    if (chunks_begun) {
      NamedSharedMutex::WriteGuard lock(vector_mu_);
      chunk_vectors_.finish_load(std::move(chunks));
    }
    if (faces_begun) {
      NamedSharedMutex::WriteGuard lock(face_mu_);
      face_vectors_.finish_load(std::move(faces));
    }
    return {};
  }
  // The failure counts only while the library read is still the one in use: a whole reload
  // replaced both stores otherwise, with a library of its own.
  bool current = false;
  if (chunks_begun) {
    NamedSharedMutex::WriteGuard lock(vector_mu_);
    current = chunk_vectors_.finish_load(std::nullopt) || current;
  }
  if (faces_begun) {
    NamedSharedMutex::WriteGuard lock(face_mu_);
    current = face_vectors_.finish_load(std::nullopt) || current;
  }
  if (!current) return {};
  {
    NamedMutex::Guard lock(damage_mu_);
    problem_ = problem_of(read.error());
  }
  jobs_.cancel_jobs(/*clear_queue=*/true);
  NamedMutex::Guard lock(conn_mu_);
  if (same_place(conn_.file_name(), file)) {
    if (Result<db::Database> fallback = open_fallback()) conn_ = std::move(*fallback);
  }
  return read;
}

Result<void> SearchIndex::load_library(const fs::path& dir) {
  NamedMutex::Guard lock(conn_mu_);
  return load_library_locked(dir);
}

Result<void> SearchIndex::load_library_locked(const fs::path& dir) {
  grouping_memo_.reset();
  {
    NamedSharedMutex::WriteGuard lock(vector_mu_);
    chunk_vectors_.install(EmbeddingStore());
  }
  Result<Opened> opened = open_and_load(dir);
  if (!opened) {
    NamedMutex::Guard lock(damage_mu_);
    problem_ = problem_of(opened.error());
    return fail(std::move(opened).error());
  }
  conn_ = std::move(opened->conn);
  {
    NamedSharedMutex::WriteGuard lock(vector_mu_);
    chunk_vectors_.install(std::move(opened->chunks));
  }
  {
    NamedMutex::Guard lock(damage_mu_);
    problem_ = IndexProblem::kNone;
  }
  return load_face_vectors();
}

Result<void> SearchIndex::load_face_vectors() {
  {
    NamedSharedMutex::WriteGuard lock(face_mu_);
    face_vectors_.install(EmbeddingStore());
  }
  std::optional<std::string> tier = active_face_tier();
  if (!tier) return {};
  EmbeddingStore loaded;
  loaded.append(LM_TRY(db::all_face_vectors(conn_, *tier)));
  NamedSharedMutex::WriteGuard lock(face_mu_);
  face_vectors_.install(std::move(loaded));
  return {};
}

Result<void> SearchIndex::reload_vector_stores() {
  // Under one hold of "index lock": no change committed meanwhile can be missed by the new store
  // or stamped into its file.
  Result<void> loaded = [&]() -> Result<void> {
    NamedMutex::Guard lock(conn_mu_);
    EmbeddingStore chunks = LM_TRY(EmbeddingStore::open_chunks(conn_));
    {
      NamedSharedMutex::WriteGuard vectors(vector_mu_);
      chunk_vectors_.install(std::move(chunks));
    }
    return load_face_vectors();
  }();
  if (!loaded) apply_damage_rule(loaded.error());
  return loaded;
}

Result<void> SearchIndex::set_active_face_tier(bool people_on) {
  {
    NamedMutex::Guard lock(tier_mu_);
    face_tier_ = people_on ? std::optional<std::string>(kCompactTier) : std::nullopt;
  }
  {
    NamedSharedMutex::ReadGuard lock(face_mu_);
    if (face_vectors_.state == LoadState::kUnloaded) return {};
  }
  Result<void> loaded = [&] {
    NamedMutex::Guard lock(conn_mu_);
    return load_face_vectors();
  }();
  if (!loaded) apply_damage_rule(loaded.error());
  return loaded;
}

namespace {

// Sets the damaged library files of `dir` aside, keeping one generation. Returns the first
// failure; a listing or rename failure skips what follows it.
Result<void> set_aside_damaged_files(const fs::path& dir) {
  std::error_code ec;
  std::vector<fs::path> earlier;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().find(kDamagedSuffix) != std::string::npos) {
      earlier.push_back(it->path());
    }
  }
  if (ec) return fail(AppError::io(ec));
  for (const fs::path& path : earlier) {
    std::error_code ignored;
    if (!fs::is_directory(fs::symlink_status(path, ignored))) fs::remove(path, ignored);
  }
  const std::string db_name = db::kDatabaseFile;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const fs::path from = dir / (db_name + suffix);
    if (!fs::exists(fs::symlink_status(from, ec))) continue;
    fs::rename(from, dir / (db_name + std::string(kDamagedSuffix) + suffix), ec);
    if (ec) return fail(AppError::io(ec));
  }
  const fs::path thumbs = dir / data_layout::kThumbsDir;
  if (fs::exists(fs::symlink_status(thumbs, ec))) {
    fs::remove_all(thumbs, ec);
    if (ec) return fail(AppError::io(ec));
  }
  return {};
}

// The deepest folder that holds both `root` and `folder`, shortening `root` one component at a
// time; empty when they share nothing that can be named.
fs::path common_root(fs::path root, const fs::path& folder) {
  while (!root.empty() && !path_starts_with(folder, root)) {
    fs::path shorter = root.parent_path();
    if (shorter == root) break;
    root = std::move(shorter);
  }
  return root;
}

}  // namespace

Result<void> SearchIndex::reset_library(bool set_aside_damaged) {
  const fs::path dir = index_dir();
  NamedMutex::Guard lock(conn_mu_);
  conn_ = LM_TRY(open_fallback());  // closes the old connection, releasing the file
  Result<void> set_aside;
  if (set_aside_damaged) set_aside = set_aside_damaged_files(dir);
  LM_TRY(load_library_locked(dir));
  return set_aside;
}

Result<std::vector<RestorableFolder>> SearchIndex::restorable_folders(
    const settings::SettingsStore& settings) {
  if (settings.recovery() != settings::SettingsRecovery::kReset) return {};
  const settings::Settings snapshot = settings.snapshot();
  const std::vector<db::FolderFile> rows =
      LM_TRY(on_library([](db::Database& conn) { return db::folder_files(conn); }));
  std::vector<RestorableFolder> found;
  for (const db::FolderFile& row : rows) {
    const fs::path parent = fs::path(row.path).parent_path();
    auto it = std::find_if(found.begin(), found.end(),
                           [&](const RestorableFolder& f) { return f.id == row.folder_id; });
    if (it == found.end()) {
      found.push_back({row.folder_id, parent});
    } else {
      it->root = common_root(std::move(it->root), parent);
    }
  }
  std::erase_if(found, [&](const RestorableFolder& f) {
    return f.root.empty() ||
           std::any_of(snapshot.folders.begin(), snapshot.folders.end(),
                       [&](const settings::LibraryFolder& lf) { return lf.id == f.id; });
  });
  std::stable_sort(
      found.begin(), found.end(),
      [](const RestorableFolder& a, const RestorableFolder& b) { return a.root < b.root; });
  return found;
}

IndexProblem SearchIndex::problem() const {
  NamedMutex::Guard lock(damage_mu_);
  return problem_;
}

void SearchIndex::mark_damaged() {
  {
    NamedMutex::Guard lock(damage_mu_);
    problem_ = IndexProblem::kDamaged;
  }
  jobs_.cancel_jobs(/*clear_queue=*/true);
}

void SearchIndex::apply_damage_rule(const AppError& error) {
  if (db::is_damage_error(error)) mark_damaged();
}

bool SearchIndex::enqueue(std::span<const std::string> folder_ids) {
  if (problem() != IndexProblem::kNone) return false;
  return jobs_.enqueue(folder_ids);
}

std::optional<std::string> SearchIndex::active_face_tier() const {
  NamedMutex::Guard lock(tier_mu_);
  return face_tier_;
}

Result<settings::FaceTier> SearchIndex::require_face_tier() const {
  if (active_face_tier() == kCompactTier) return settings::FaceTier::kCompact;
  return fail(AppError::Kind::kPeopleOff);
}

void SearchIndex::replace_chunk_vectors(std::span<const int64_t> file_ids,
                                        const std::vector<StoreEntry>& entries) {
  on_library([&](db::Database& conn) { change_chunk_vectors(conn, file_ids, entries); });
}

void SearchIndex::change_chunk_vectors(db::Database& conn, std::span<const int64_t> file_ids,
                                       const std::vector<StoreEntry>& entries) {
  // Without the state the file is left marked changing, to be rebuilt by the next load.
  const VectorStamp stamp = db::vector_stamp(conn).value_or(VectorStamp{0, kChanging});
  {
    NamedSharedMutex::WriteGuard lock(vector_mu_);
    chunk_vectors_.change(file_ids, entries, stamp);
  }
  // A store that is not sound took no change: the one built now holds it with the rest.
  (void)rebuild_damaged_chunks_locked(conn);
}

void SearchIndex::rebuild_damaged_chunks() {
  Result<void> rebuilt = [&] {
    NamedMutex::Guard lock(conn_mu_);
    return rebuild_damaged_chunks_locked(conn_);
  }();
  if (!rebuilt) apply_damage_rule(rebuilt.error());
}

Result<void> SearchIndex::rebuild_damaged_chunks_locked(db::Database& conn) {
  {
    NamedSharedMutex::ReadGuard lock(vector_mu_);
    if (chunk_vectors_.store.sound()) return {};
  }
  // Every change of the store is made under "index lock", held here: the store stays as it was
  // found until the new one replaces it. Readers wait for that on "index lock".
  Result<EmbeddingStore> built = EmbeddingStore::build_chunks(conn);
  NamedSharedMutex::WriteGuard lock(vector_mu_);
  chunk_vectors_.install(built ? std::move(*built) : EmbeddingStore());
  if (!built) return fail(std::move(built).error());
  return {};
}

void SearchIndex::drop_face_vectors(std::span<const int64_t> file_ids) {
  NamedSharedMutex::WriteGuard lock(face_mu_);
  face_vectors_.change(file_ids, {}, {});
}

void SearchIndex::replace_face_vectors(std::span<const int64_t> file_ids, std::string_view tier,
                                       const std::vector<StoreEntry>& entries) {
  if (active_face_tier() != tier) return;
  NamedSharedMutex::WriteGuard lock(face_mu_);
  face_vectors_.change(file_ids, entries, {});
}

void SearchIndex::remove_file_vectors(std::span<const int64_t> file_ids) {
  replace_chunk_vectors(file_ids, {});
  drop_face_vectors(file_ids);
}

Result<void> SearchIndex::sync_file_faces(int64_t file_id) {
  std::optional<std::string> tier = active_face_tier();
  if (tier) {
    std::vector<StoreEntry> entries = LM_TRY(on_library(
        [&](db::Database& conn) { return db::face_vectors_of_file(conn, file_id, *tier); }));
    const int64_t files[] = {file_id};
    replace_face_vectors(files, *tier, entries);
  }
  purge_gone_face_crops(*this);
  return {};
}

fs::path SearchIndex::index_dir() const {
  NamedSharedMutex::ReadGuard lock(dir_mu_);
  return dir_;
}

fs::path SearchIndex::thumbs_dir() const { return index_dir() / data_layout::kThumbsDir; }
fs::path SearchIndex::previews_dir() const { return index_dir() / data_layout::kPreviewsDir; }

}  // namespace lumetra::index

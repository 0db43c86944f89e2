/*
 * Judges what is on disk by comparing file sizes with a table of expected ones, and deletes a
 * variant's files. The size checks of one file feed the per-variant totals, which in turn feed the
 * JSON for the settings page. Nothing is cached between calls, so each answer reflects the disk at
 * that moment. Removal uses a looser test than status: a file of the wrong size still counts as
 * present there, because it still has to be kept or deleted.
 */
#include "model/model_files.h"

#include <system_error>

#include "base/utf8.h"
#include "settings/data_layout.h"

namespace lumetra::model {
namespace download {

namespace fs = std::filesystem;

// Appends to the whole name instead of replacing the extension. "model_q4.onnx" and
// "model_q4.onnx_data" would otherwise both map to "model_q4.part" and overwrite each other.
fs::path partial_path(const fs::path& file) {
  fs::path partial = file;
  partial += ".part";
  return partial;
}

fs::path model_dir(const fs::path& data_root) {
  return data_layout::embedding_model_dir(data_root);
}

std::optional<uint64_t> size_of(const fs::path& path) {
  std::error_code ec;
  uint64_t size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  return size;
}

FileProgress file_progress(const fs::path& file, uint64_t size) {
  // A missing file gives an empty optional, which never equals a number, so it falls through to
  // the partial file.
  if (size_of(file) == size) return {size, true, false};
  const std::optional<uint64_t> partial = size_of(partial_path(file));
  if (!partial || *partial > size) return {};
  // For a size of 1000, a partial file of 400 gives 400 bytes and resumable, while one of 1000
  // gives 1000 bytes but neither complete nor resumable, as it still lacks its final name. One of
  // 1001 has already returned zero above.
  return {*partial, false, *partial > 0 && *partial < size};
}

namespace {

// Looks at the link itself, so a link whose target is gone still counts as an entry.
bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

}  // namespace

bool any_file_present(const fs::path& model_folder, std::span<const FileEntry> entries) {
  for (const FileEntry& entry : entries) {
    fs::path file = model_folder / entry.path;
    if (entry_exists(file) || entry_exists(partial_path(file))) return true;
  }
  return false;
}

Result<void> remove_if_present(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return fail(AppError::io(ec));
  return {};
}

void remove_empty_model_dirs(const fs::path& model_folder) {
  // remove() deletes a folder only when it is empty.
  std::error_code ec;
  // The order runs from the innermost folder outwards, since a parent can only be empty once its
  // child is gone.
  fs::remove(model_folder / "onnx", ec);
  fs::remove(model_folder, ec);
  fs::remove(model_folder.parent_path(), ec);
}

// Shared files count towards each variant: with only those on disk, every variant reports them as
// downloaded bytes. Downloaded bytes can also equal the total while `installed` is false, when a
// full partial file awaits its rename.
VariantStatus variant_status(const fs::path& data_root, ModelVariant variant,
                             const ModelFileTable& table) {
  const fs::path folder = model_dir(data_root);
  VariantStatus status;
  status.variant = variant;
  status.installed = true;
  auto visit = [&](const FileEntry& entry) {
    status.size_bytes += entry.size;
    const FileProgress progress = file_progress(folder / entry.path, entry.size);
    status.downloaded_bytes += progress.bytes;
    status.installed = status.installed && progress.complete;
  };
  for (const FileEntry& entry : table.shared) visit(entry);
  for (const FileEntry& entry : table.of(variant)) visit(entry);
  return status;
}

}  // namespace download

const ModelFileTable& builtin_file_table() {
  static const ModelFileTable table = [] {
    ModelFileTable t;
    t.shared.assign(download::kSharedFiles.begin(), download::kSharedFiles.end());
    for (size_t v = 0; v < t.variants.size(); ++v) {
      t.variants[v].assign(download::kVariantFiles[v].begin(), download::kVariantFiles[v].end());
    }
    return t;
  }();
  return table;
}

settings::Json VariantStatus::to_json() const {
  settings::Json json;
  json["variant"] = settings::to_text(variant);
  json["sizeBytes"] = size_bytes;
  json["downloadedBytes"] = downloaded_bytes;
  json["installed"] = installed;
  return json;
}

settings::Json model_status(const settings::Settings& snapshot,
                            const std::filesystem::path& data_root,
                            std::optional<ModelVariant> downloading,
                            std::optional<uint64_t> available_bytes, const ModelFileTable& table) {
  settings::Json json;
  json["active"] = settings::to_text(snapshot.model_variant);
  json["root"] = path_utf8(data_root);
  json["isDefaultRoot"] = !snapshot.model_root.has_value();
  json["availableBytes"] = available_bytes ? settings::Json(*available_bytes) : settings::Json();
  json["downloading"] =
      downloading ? settings::Json(settings::to_text(*downloading)) : settings::Json();
  settings::Json variants = settings::Json::array();
  for (ModelVariant v : {ModelVariant::kCompact, ModelVariant::kBalanced, ModelVariant::kPrecise}) {
    variants.push_back(download::variant_status(data_root, v, table).to_json());
  }
  json["variants"] = std::move(variants);
  return json;
}

Result<void> remove_model(const std::filesystem::path& data_root, ModelVariant variant,
                          std::optional<ModelVariant> downloading,
                          const std::function<void()>& unload_if_loaded,
                          const ModelFileTable& table) {
  using download::remove_if_present;
  // An empty `downloading` never equals a variant, and another variant's download does not block
  // this one.
  if (downloading == variant) return fail(AppError::Kind::kBusy);
  unload_if_loaded();

  const std::filesystem::path folder = download::model_dir(data_root);
  for (const download::FileEntry& entry : table.of(variant)) {
    LM_TRY(remove_if_present(folder / entry.path));
    LM_TRY(remove_if_present(download::partial_path(folder / entry.path)));
  }
  // Only the other variants' own files are checked, not the shared ones. A single ".part" file of
  // another variant is enough to keep the shared files.
  bool others_present = false;
  for (ModelVariant other :
       {ModelVariant::kCompact, ModelVariant::kBalanced, ModelVariant::kPrecise}) {
    if (other != variant && download::any_file_present(folder, table.of(other))) {
      others_present = true;
    }
  }
  if (!others_present) {
    for (const download::FileEntry& entry : table.shared) {
      LM_TRY(remove_if_present(folder / entry.path));
      LM_TRY(remove_if_present(download::partial_path(folder / entry.path)));
    }
  }
  download::remove_empty_model_dirs(folder);
  return {};
}

}  // namespace lumetra::model

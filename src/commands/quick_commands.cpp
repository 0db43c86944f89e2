/*
 * Moves the user from the quick window to the main one and turns pasted bytes into a file whose
 * path can be handed over. The two open commands read their argument first and then share
 * hand_over, so a bad argument leaves both windows alone. Staging checks size and leading bytes,
 * makes the folder, prunes it and only then writes. The order matters, because each step can
 * return early and the pruning deletes files.
 */
#include "commands/quick_commands.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <vector>

#include "base/clock.h"
#include "base/file_util.h"

namespace lumetra::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::string_view_literals;

constexpr std::string_view kMainWindow = "main";

// One row of the format table: `magic` is compared byte by byte, except where `skip` (when not
// empty, as long as `magic`) holds '?'. The first matching row wins.
struct MagicRow {
  std::string_view magic;
  // Only '?' has a meaning; the other characters are fillers that keep positions aligned with
  // `magic`.
  std::string_view skip;
  std::string_view extension;
};

// The sv suffix keeps embedded zero bytes: "MM\0\x2A"sv is four bytes long, while a view built
// from the plain literal would end at the first zero and accept whatever starts with "MM".
constexpr MagicRow kMagicRows[] = {
    {"\x89PNG\r\n\x1a\n"sv, ""sv, "png"sv},
    {"\xFF\xD8\xFF"sv, ""sv, "jpg"sv},
    {"GIF89a"sv, ""sv, "gif"sv},
    {"GIF87a"sv, ""sv, "gif"sv},
    {"RIFF\0\0\0\0WEBP"sv, "....????...."sv, "webp"sv},
    {"MM\0\x2A"sv, ""sv, "tiff"sv},
    {"II\x2A\0"sv, ""sv, "tiff"sv},
    {"DDS "sv, ""sv, "dds"sv},
    {"BM"sv, ""sv, "bmp"sv},
    {"\0\0\x01\0"sv, ""sv, "ico"sv},
    {"#?RADIANCE"sv, ""sv, "hdr"sv},
    {"\0\0\0\0ftypavif"sv, "..??........"sv, "avif"sv},
    {"\x76\x2F\x31\x01"sv, ""sv, "exr"sv},
    {"qoif"sv, ""sv, "qoi"sv},
    {"P1"sv, ""sv, "pbm"sv},
    {"P2"sv, ""sv, "pbm"sv},
    {"P3"sv, ""sv, "pbm"sv},
    {"P4"sv, ""sv, "pbm"sv},
    {"P5"sv, ""sv, "pbm"sv},
    {"P6"sv, ""sv, "pbm"sv},
    {"P7"sv, ""sv, "pbm"sv},
    {"farbfeld"sv, ""sv, "ff"sv},
};

bool matches(const MagicRow& row, std::string_view bytes) {
  if (bytes.size() < row.magic.size()) return false;
  for (size_t i = 0; i < row.magic.size(); ++i) {
    if (!row.skip.empty() && row.skip[i] == '?') continue;
    if (bytes[i] != row.magic[i]) return false;
  }
  return true;
}

IpcReply hand_over(ShellServices& shell, std::string_view event, const std::string& value) {
  shell.hide_quick_window();
  shell.show_main_window();
  (void)shell.emit_to(kMainWindow, event, Json(value).dump());
  // The result of sending the event is dropped above, so the answer is null even when sending
  // fails.
  return Json();
}

// Leaves at most the four last entries of `dir` in path order; unreadable entries and failed
// deletions (a folder, for one) are passed over.
Result<void> keep_last_four(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return fail(AppError::io(ec));
  std::vector<fs::path> entries;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    entries.push_back(it->path());
  }
  if (entries.size() < 5) return {};
  // Directory order is unspecified. For staged pictures path order is time order, because their
  // numbers are padded to equal width.
  std::sort(entries.begin(), entries.end());
  for (size_t i = 0; i + 4 < entries.size(); ++i) {
    // unlink, not fs::remove: an empty folder stays too.
    (void)::unlink(entries[i].c_str());
  }
  return {};
}

// Writes `bytes` to `path`, removing what was written when that fails.
Result<void> write_picture(const fs::path& path, std::string_view bytes) {
  // O_TRUNC lets a second picture of the same millisecond and format replace the first.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) return fail(errno_error());
  Result<void> written = write_all(fd.get(), bytes);
  // close can report a write error that surfaced late, so its result counts too. release gives up
  // ownership first, which keeps the descriptor from being closed twice.
  if (written && ::close(fd.release()) != 0) written = fail(errno_error());
  if (!written) (void)::unlink(path.c_str());
  return written;
}

}  // namespace

IpcReply hide_quick_search(ShellServices& shell) {
  shell.hide_quick_window();
  return Json();
}

IpcReply open_in_main(ShellServices& shell, const Json& args) {
  const std::string query = LM_TRY(Args("open_in_main", args).text("query"));
  return hand_over(shell, "open-search", query);
}

IpcReply open_image_in_main(ShellServices& shell, const Json& args) {
  const std::string path = LM_TRY(Args("open_image_in_main", args).text("path"));
  return hand_over(shell, "open-image-search", path);
}

std::optional<std::string_view> pasted_image_extension(std::string_view bytes) {
  for (const MagicRow& row : kMagicRows) {
    // The view refers to a literal in the table, so it outlives `bytes`.
    if (matches(row, bytes)) return row.extension;
  }
  return std::nullopt;
}

Result<fs::path> stage_pasted_image(const fs::path& index_dir,
                                    const std::optional<std::string>& body,
                                    std::chrono::system_clock::time_point now) {
  if (!body || body->empty() || body->size() > kMaxPastedImageBytes) {
    return fail(AppError::Kind::kUnreadableImage);
  }
  const std::optional<std::string_view> extension = pasted_image_extension(*body);
  if (!extension) return fail(AppError::Kind::kUnreadableImage);

  const fs::path dir = index_dir / kPastedDir;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(AppError::io(ec));
  // Pruning before writing keeps the new picture out of the count, so it survives even when the
  // clock was set back and its name sorts first.
  LM_TRY(keep_last_four(dir));

  char name[64];
  // 1702000123456 becomes "pasted-001702000123456."; even a 19-digit number fits the buffer.
  std::snprintf(name, sizeof name, "pasted-%015lld.", static_cast<long long>(unix_ms(now)));
  const fs::path target = dir / (name + std::string(*extension));
  LM_TRY(write_picture(target, *body));
  return target;
}

IpcReply stage_pasted_image(const index::SearchIndex& index,
                            const std::optional<std::string>& body) {
  const fs::path path = LM_TRY(stage_pasted_image(index.index_dir(), body));
  return Json(path.string());
}

}  // namespace lumetra::commands

// Result<T>: a value or an AppError, with one-line propagation.
//
//   Result<Settings> load();
//   auto settings = LM_TRY(load());   // returns the error from the enclosing function
//   LM_TRY(save(settings));           // also for Result<void>
//
// This folder, header by header:
//   app_dirs.h: the per-user XDG folders (app_data_dir, app_config_dir, home_dir, kAppId).
//   base64.h: base64_encode.
//   c_handle.h: CHandle, a C library's handle freed by that library's own function (CFree).
//   channel.h: the unbounded many-to-one channel (make_channel, Sender, Receiver).
//   clock.h: the wall clock as Unix time (unix_ms, unix_seconds).
//   dir_tree.h: moving, copying and sizing folder trees (move_dir, copy_tree, dir_size).
//   error.h: AppError, the one error type with its user-facing messages; DbError; format_size.
//   events.h: EventSink, the named events from the core to the pages.
//   failure.h: KindedError<K> (the shape of ModelError and VideoError), kinded_fail, Reasoned<T>.
//   file_util.h: UniqueFd, open_regular_file (opening without waiting), read_file,
//       write_file_atomically, replace_file, write_all, flush_file, flush_folder,
//       create_private_dirs, path_starts_with, errno_error.
//   json_float.h: json_float, the one JSON writer of single-precision values.
//   named_arena.h: NamedArena, a oneTBB arena whose threads carry a name.
//   named_mutex.h: NamedMutex, NamedSharedMutex and NamedCondVar, poisoned as LockPoisoned.
//   result.h (this header): Result<T>, fail, LM_TRY.
//   sanitizers.h: kAddressSanitizer.
//   sha256.h: Sha256, Sha256Digest, file_sha256, sha256_of_stream, hex_lower.
//   shell.h: ShellServices, what the core needs of the window shell besides events.
//   siphash.h: SipHasher, siphash, hex_u64.
//   subprocess.h: child processes without a shell (Subprocess, run_captured, RunLimits).
//   thread_annotations.h: Clang's thread-safety annotations (LM_GUARDED_BY, LM_REQUIRES, ...).
//   thread_name.h: set_current_thread_name, current_thread_name, fit_thread_name.
//   unicode_case.h: ICU's full lower-case mapping and alphanumeric test (to_lower_full,
//       is_alphanumeric, has_alphanumeric).
//   usable_cores.h: how many processors the process may use, the size of every thread pool
//       (usable_cores, affinity_cores, cgroup_quota_cores).
//   utf8.h: UTF-8 text and lines (utf8_lossy, path_utf8, split_lines, trim_white_space,
//       split_white_space, count_characters, utf16_to_utf8).
#pragma once

#include <tl/expected.hpp>

#include "base/error.h"

namespace lumetra {

template <typename T>
using Result = tl::expected<T, AppError>;

// The error side of a Result: `return fail(AppError::Kind::kFolderMissing);`.
inline tl::unexpected<AppError> fail(AppError error) { return tl::unexpected(std::move(error)); }
inline tl::unexpected<AppError> fail(AppError::Kind kind) { return fail(AppError(kind)); }

// Whether T is a Result (for code generic over what a callable returns).
template <typename T>
inline constexpr bool kIsResult = false;
template <typename T>
inline constexpr bool kIsResult<Result<T>> = true;

namespace detail {
template <typename T, typename E>
T take_value(tl::expected<T, E>& r) {
  return std::move(*r);
}
template <typename E>
void take_value(tl::expected<void, E>& /*r*/) {}
}  // namespace detail

}  // namespace lumetra

// Evaluates a Result (or any tl::expected); on error returns the error from the enclosing
// function, else yields the value.
// A GNU statement expression (g++ and clang both have them), so it works inside expressions.
#define LM_TRY(expr)                                                                 \
  ({                                                                                 \
    auto&& lm_try_result_ = (expr);                                                  \
    if (!lm_try_result_) return ::tl::unexpected(std::move(lm_try_result_).error()); \
    ::lumetra::detail::take_value(lm_try_result_);                                   \
  })

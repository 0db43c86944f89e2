/*
 * Pins down the texts and ordinals of AppError, the rounding of format_size and the way LM_TRY
 * passes errors on. One table, message_cases, holds a row for each variant and serves two tests:
 * one compares ordinals and messages, the other checks which variants report a source. The
 * database, IPC and size cases then cover details the table does not reach.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include "base/result.h"

namespace lumetra {
namespace {

using Kind = AppError::Kind;

// One variant, built the way callers build it, with the ordinal and message it must have. The
// ordinal is written out rather than derived, so that reordering the enumeration fails the test.
struct MessageCase {
  AppError error;
  int ordinal;
  const char* message;
};

// Gives fresh rows on each call, in ordinal order. Variants that carry text go through their named
// constructors, since the public constructor asserts on them.
std::vector<MessageCase> message_cases() {
  return {
      {AppError::io(std::make_error_code(std::errc::permission_denied)), 0,
       "The file system returned an error: Permission denied"},
      {AppError::settings("invalid UTF-8"), 1, "Settings could not be read."},
      {AppError::network("connection reset"), 2,
       "The download failed. Check your connection and try again."},
      {AppError(Kind::kCanceled), 3, "The download was canceled."},
      {AppError(Kind::kBusy), 4, "A download is already in progress."},
      {AppError::insufficient_space("1.5 GB"), 5, "Not enough free space. 1.5 GB more is needed."},
      {AppError(Kind::kDuplicateFolder), 6, "This folder is already in your library."},
      {AppError::invalid_location("Choose an existing folder."), 7,
       "This location can't be used. Choose an existing folder."},
      {AppError::corrupt("the face models"), 8,
       "A downloaded file is incomplete. Download the face models again."},
      {AppError::database(DbError{DbError::Kind::kSqlite, 11, 11, "malformed"}), 9,
       "Your search index couldn't be updated. Try again."},
      {AppError(Kind::kIndexBusy), 10, "Indexing is already running."},
      {AppError(Kind::kFolderMissing), 11, "This folder is no longer in your library."},
      {AppError(Kind::kFolderUnavailable), 12,
       "This folder isn't available. Connect its drive and try again."},
      {AppError(Kind::kFolderUnreadable), 13,
       "Lumetra can't open this folder. Check that you have access to it."},
      {AppError::drive_unavailable("its drive"), 14, "Connect its drive to open this file."},
      {AppError(Kind::kFileMoved), 15,
       "This file was moved or deleted. Update your library to refresh results."},
      {AppError(Kind::kFileMissing), 16, "This file is no longer in your library."},
      {AppError(Kind::kModelMissing), 17, "Download a search model first."},
      {AppError(Kind::kFaceModelsMissing), 18, "Download the face models first."},
      {AppError(Kind::kPeopleOff), 19, "Turn on People in Settings first."},
      {AppError(Kind::kPersonMissing), 20, "This person is no longer in your library."},
      {AppError(Kind::kFaceMissing), 21, "This face is no longer in your library."},
      {AppError(Kind::kModelLoad), 22, "The search model couldn't be loaded. Download it again."},
      {AppError(Kind::kUnreadableImage), 23, "This picture can't be read. Try a JPG or PNG."},
      {AppError(Kind::kShortcutTaken), 24, "This shortcut can't be used. Choose another."},
      {AppError::recycle_failed("/p/b.jpg couldn't be moved to the Trash: the Trash refused it."),
       25, "/p/b.jpg couldn't be moved to the Trash: the Trash refused it."},
      {AppError(Kind::kPreviewFailed), 26,
       "This video can't play here. Open it in your video player."},
      {AppError(Kind::kUnsupported), 27, "This isn't available on your system yet."},
      {AppError(Kind::kNotABackup), 28, "This file isn't a Lumetra backup."},
      {AppError(Kind::kBackupTooNew), 29,
       "This backup is from a newer version of Lumetra. Update Lumetra and try again."},
      {AppError(Kind::kBackupDamaged), 30, "This backup is damaged and can't be restored."},
      {AppError(Kind::kIndexingInProgress), 31,
       "Wait for indexing to finish, or cancel it, then try again."},
      {AppError(Kind::kBackupBusy), 32, "A backup or restore is already running."},
      {AppError(Kind::kLibraryUnavailable), 33,
       "Your library can't be opened right now, so it can't be backed up."},
      {AppError::shell("window creation failed"), 34, "window creation failed"},
      {AppError(Kind::kNoApplication), 35, "No app on this computer can open this file."},
      {AppError(Kind::kNoFileManager), 36, "No file manager is available to show this file."},
      {AppError::unexpected_file("its SHA-256 is 00"), 37,
       "A downloaded file isn't the one expected. Try again later."},
      {AppError(Kind::kScanCanceled), 38, "The scan was canceled."},
  };
}

TEST(AppErrorTest, EveryVariantHasItsOrdinalAndMessage) {
  auto cases = message_cases();
  // Fails when a variant was added to the count without a row here.
  ASSERT_EQ(cases.size(), static_cast<size_t>(AppError::kVariantCount));
  for (const auto& c : cases) {
    // Adds the ordinal to failure messages, which would otherwise not tell which row failed.
    SCOPED_TRACE(c.ordinal);
    // A kind inserted in the middle of the enumeration shifts the ones after it and fails here.
    EXPECT_EQ(static_cast<int>(c.error.kind()), c.ordinal);
    EXPECT_EQ(c.error.message(), c.message);
  }
}

TEST(AppErrorTest, OnlyWrappingVariantsHaveASource) {
  for (const auto& c : message_cases()) {
    SCOPED_TRACE(c.ordinal);
    // In order: Io, Settings, Network, Database, Shell and UnexpectedFile. Rows 5, 7, 8, 14 and 25
    // carry text too, but as a parameter and not as a cause.
    bool wraps = c.ordinal == 0 || c.ordinal == 1 || c.ordinal == 2 || c.ordinal == 9 ||
                 c.ordinal == 34 || c.ordinal == 37;
    EXPECT_EQ(c.error.source().has_value(), wraps);
  }
  // The two codes differ, so that mixing them up would be noticed.
  auto db = AppError::database(
      DbError{DbError::Kind::kSqlite, 11, 267, "database disk image is malformed"});
  // The next lines dereference the pointer, so the test must stop here if it is null.
  ASSERT_NE(db.db_error(), nullptr);
  EXPECT_EQ(db.db_error()->primary, 11);
  EXPECT_EQ(db.db_error()->extended, 267);
  // source() returns DbError::text(), which ends with SQLite's own message.
  EXPECT_NE(db.source()->find("malformed"), std::string::npos);
  EXPECT_EQ(db.message().find("malformed"), std::string::npos);  // the cause is never shown
}

TEST(AppErrorTest, IpcErrorIsAJsonString) {
  // The outer quotes are part of the payload, which is a complete JSON text.
  EXPECT_EQ(AppError(Kind::kFolderMissing).into_ipc_error(),
            "\"This folder is no longer in your library.\"");
  // Shell is used because its message is the given text alone. The input has real quotes and a
  // real newline; in the raw string the expected \n is a backslash and an n, as JSON escapes it.
  EXPECT_EQ(AppError::shell("bad \"quote\"\n").into_ipc_error(), R"("bad \"quote\"\n")");
  // A cause naming a file whose name is not UTF-8 still gives a payload.
  EXPECT_EQ(AppError::io("/p/b\xff.jpg: gone").into_ipc_error(),
            "\"The file system returned an error: /p/b\uFFFD.jpg: gone\"");
}

TEST(FormatSizeTest, OneDecimalAndDecimalUnits) {
  struct Case {
    uint64_t bytes;
    const char* text;
  };
  const Case cases[] = {
      {0, "0.0 B"},
      {999, "999.0 B"},
      {1000, "1.0 KB"},
      {1536, "1.5 KB"},
      // What would round to 1000.0 of a unit is shown in the next one.
      {999'949, "999.9 KB"},
      {999'950, "1.0 MB"},
      {uint64_t{1} << 29, "536.9 MB"},
      {1'500'000'000, "1.5 GB"},
      {38'926'091, "38.9 MB"},
      {1'000'000'000'000'000, "1000.0 TB"},
  };
  // Two rows traced: 1 << 29 is 536'870'912, which two divisions bring to 536.87 and so "536.9
  // MB"; 10^15 stops at TB, the last unit, and prints "1000.0 TB".
  for (const auto& c : cases) EXPECT_EQ(format_size(c.bytes), c.text) << c.bytes;
}

// Fails for odd numbers. The kind is arbitrary; it only has to be recognizable after passing
// through quarter.
Result<int> half(int n) {
  if (n % 2 != 0) return fail(Kind::kBusy);
  return n / 2;
}

// Uses LM_TRY in both places it can stand, an initializer and a return statement. Each gives the
// value on success and leaves quarter with the error on failure.
Result<int> quarter(int n) {
  int h = LM_TRY(half(n));
  return LM_TRY(half(h));
}

TEST(ResultTest, TryPropagatesTheError) {
  // 8 goes to 4 and then 2, so both steps succeed.
  EXPECT_EQ(quarter(8).value(), 2);
  // 6 passes the first step as 3 and fails in the second, so the error comes from the LM_TRY in
  // the return statement.
  ASSERT_FALSE(quarter(6).has_value());
  EXPECT_EQ(quarter(6).error().kind(), Kind::kBusy);
}

}  // namespace
}  // namespace lumetra

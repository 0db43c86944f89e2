// SearchIndex::write_indexed_file: one file's row and chunks in one transaction, then the
// vector stores.
#include <span>
#include <utility>
#include <vector>

#include "library/search_index.h"
#include "library/thumbnails.h"

namespace lumetra::index {

Result<void> SearchIndex::write_indexed_file(const db::FileRowValues& row,
                                             std::vector<db::ChunkValues> chunks) {
  auto write = [&](db::Database& db) -> Result<db::WrittenFile> {
    db::WrittenFile w = LM_TRY(db::write_file(db, row, chunks));
    std::vector<StoreEntry> entries;
    entries.reserve(chunks.size());
    // The rule the chunk store is loaded with: a document's chunks with text form the text group.
    const bool document = row.kind == "document";
    for (size_t k = 0; k < chunks.size(); ++k) {
      StoreEntry e;
      e.kind = row.kind;
      e.vector = std::move(chunks[k].vector);
      e.id = w.chunk_ids[k];
      e.file_id = w.file_id;
      e.text = document && chunks[k].text.has_value();
      entries.push_back(std::move(e));
    }
    const int64_t files[] = {w.file_id};
    change_chunk_vectors(db, files, entries);
    return w;
  };
  db::WrittenFile written = LM_TRY(on_library(write));
  if (written.unused_thumb) delete_thumbnails(*this, std::span(&*written.unused_thumb, 1));
  return sync_file_faces(written.file_id);
}

}  // namespace lumetra::index

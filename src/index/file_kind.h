// FileKind: what an indexed file is, decided from its name's extension. The ordinal is the
// in-memory code; the database and the pages use the lower-case texts "image", "document",
// "video".
#pragma once

#include <cstdint>

namespace lumetra::index {

enum class FileKind : uint8_t { kImage = 0, kDocument = 1, kVideo = 2 };

}  // namespace lumetra::index

// FaceBox, a face rectangle as fractions of its picture, as the faces, dismissed-box and
// rescued-face tables store it, and the reader of such a row.
//
// Thread contract: plain values; face_box_row reads a statement the caller owns.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>

#include "library/db.h"

namespace lumetra::index {

// The top-left corner and the size, each a fraction of the picture's width or height.
struct FaceBox {
  float x = 0;
  float y = 0;
  float w = 0;
  float h = 0;
};

// Intersection over union of two boxes; 0 when they do not overlap.
inline float face_box_overlap(const FaceBox& a, const FaceBox& b) {
  const float width = std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x);
  const float height = std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y);
  if (width <= 0 || height <= 0) return 0.0f;
  const float overlap = width * height;
  return overlap / (a.w * a.h + b.w * b.h - overlap);
}

namespace people {

// The current row of a statement whose columns are an integer id (a face id or a rowid) and the
// four REAL box values x, y, w, h, read as single-precision floats.
inline std::pair<int64_t, FaceBox> face_box_row(const db::Statement& st) {
  return {
      st.column_int64(0),
      FaceBox{static_cast<float>(st.column_double(1)), static_cast<float>(st.column_double(2)),
              static_cast<float>(st.column_double(3)), static_cast<float>(st.column_double(4))}};
}

}  // namespace people
}  // namespace lumetra::index

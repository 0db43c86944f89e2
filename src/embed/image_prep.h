// Preparing a picture for the vision encoder: the picture is resized so that its patch grid
// fits the image-token budget, both sides multiples of 48 pixels; right before the encoder runs
// it is cut into 16 × 16 patches with their grid positions. Preparing runs without the model,
// before the embedder lock is taken.
//
// Thread contract: pure functions, safe to call from any number of threads at once.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/image.h"
#include "settings/settings.h"

namespace lumetra::embed::image_prep {

inline constexpr uint32_t kPatchSide = 16;
inline constexpr uint32_t kValuesPerPatch = kPatchSide * kPatchSide * 3;  // 768
inline constexpr uint32_t kPatchesPerToken = 9;
inline constexpr uint32_t kSideStep = 48;  // three patches

// The image-token budget of a picture: 140 for "standard", 280 for "high".
uint32_t token_budget(settings::ImageDetail detail);

// A picture ready for the vision encoder: resized to its target size but kept as 8-bit RGB, a
// quarter of the float patches it becomes. Pictures wait in this form between extraction and
// embedding; to_patches cuts them only for the encoder's run.
struct PreparedImage {
  imaging::Image picture;  // RGB, target_size(original, budget)
  // The image-token budget the picture was sized for.
  uint32_t budget = 0;
  // (width / 16) × (height / 16) / 9 of the resized picture.
  uint32_t image_tokens = 0;

  // The patch budget (9 × budget).
  size_t patch_slots() const { return size_t{kPatchesPerToken} * budget; }
};

// The encoder's input, always of the full budget's size so that every run of a folder has the
// same input shape.
struct Patches {
  // 9 × budget × 768 values; patch p at p × 768, rows top to bottom, pixels left to right, then
  // red, green, blue, each sample / 255. The values past the picture's own patches are 0.
  std::vector<float> pixel_values;
  // 9 × budget pairs (column, row) of each patch's grid place; (-1, -1) past the picture's own.
  std::vector<int64_t> position_ids;
};

struct Size {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const Size&) const = default;
};

// The size a `width` × `height` picture is resized to for `budget` image tokens: both sides
// multiples of 48 and at least 48, never more than 9 × budget patches in all. `budget` must be
// at least 1. A side of 0 is sized as if it were 1.
Size target_size(uint32_t width, uint32_t height, uint32_t budget);

// An RGB `image` resampled to exactly width × height (Catmull-Rom); the same size gives a copy, a
// side of 0 in the source or the target an all-black picture. Never fails.
imaging::Image resize_rgb(const imaging::Image& image, uint32_t width, uint32_t height);

// Converts the picture to RGB (alpha dropped) and resizes it to target_size. Never fails; a
// picture with a side of 0 gives a black picture of the target size.
PreparedImage prepare_image(const imaging::Image& image, uint32_t budget);

// Cuts the prepared picture into the encoder's 16 × 16 patches with their grid positions.
// Never fails.
Patches to_patches(const PreparedImage& prepared);

}  // namespace lumetra::embed::image_prep

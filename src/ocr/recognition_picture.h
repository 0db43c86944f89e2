// The picture handed to the text recogniser: 8-bit grey for a grey picture, else 8-bit RGB, reduced
// to fit inside 2560 × 2560 pixels when larger, which bounds the recogniser's work on big scans.
// Pure functions, safe on any thread.
#pragma once

#include <cstdint>
#include <utility>

#include "imaging/image.h"

namespace lumetra::ocr {

inline constexpr uint32_t kRecognitionMaxSide = 2560;

// The size a width × height picture is recognised at: unchanged when both sides are at most 2560,
// else scaled by min(2560 / width, 2560 / height), each side rounded and at least 1.
std::pair<uint32_t, uint32_t> recognition_size(uint32_t width, uint32_t height);

// `picture` at recognition_size, reduced with a triangle filter, with its alpha dropped: grey
// (kGray, kGrayAlpha) as kGray, every other format as kRgb. The engine reads a grey picture as it
// reads the same picture in RGB, with a third of the pixels to copy, threshold and scale. An
// empty picture gives an empty one.
imaging::Image recognition_picture(const imaging::Image& picture);

// True when `picture` is already what recognition_picture would make of it (grey or RGB, within
// 2560).
bool is_recognition_picture(const imaging::Image& picture);

}  // namespace lumetra::ocr

// Standard Base64 (the RFC 4648 alphabet, the last group filled up with "="), for pictures sent
// to the pages inline. Pure; safe on any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace lumetra {

std::string base64_encode(std::span<const uint8_t> bytes);

}  // namespace lumetra

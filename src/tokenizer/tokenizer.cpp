#include "tokenizer/tokenizer.h"

namespace lumetra::tokenizer {

struct Tokenizer::Impl {};

Tokenizer::Tokenizer(std::unique_ptr<const Impl> impl) : impl_(std::move(impl)) {}
Tokenizer::Tokenizer(Tokenizer&&) noexcept = default;
Tokenizer& Tokenizer::operator=(Tokenizer&&) noexcept = default;
Tokenizer::~Tokenizer() = default;

tl::expected<Tokenizer, std::string> Tokenizer::from_file(const std::filesystem::path&) {
  return tl::unexpected(std::string("not yet"));
}

tl::expected<Tokenizer, std::string> Tokenizer::from_json(std::string_view) {
  return tl::unexpected(std::string("not yet"));
}

tl::expected<std::vector<uint32_t>, std::string> Tokenizer::encode(std::string_view, bool) const {
  return tl::unexpected(std::string("not yet"));
}

std::optional<uint32_t> Tokenizer::token_to_id(std::string_view) const { return std::nullopt; }

}  // namespace lumetra::tokenizer

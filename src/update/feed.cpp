/*
 * Turns the text of a release feed into an offer, or into the reason it can't be used, and turns
 * an offer into the JSON the pages get. Checks run in a fixed order, versions first and the
 * platform's entry after, and the first failure ends the parse. An offer is filled in only once
 * every check has passed, so callers never see a partial one.
 */
#include "update/feed.h"

#include "update/minisign.h"
#include "update/version.h"

namespace lumetra::update {
namespace {

tl::unexpected<AppError> refuse(std::string why) { return fail(AppError::shell(std::move(why))); }

// A missing key and a value of another type both give "", so callers can't tell them apart;
// required fields are refused afterwards for being empty.
std::string text_or_empty(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

Result<std::optional<UpdateOffer>> parse_feed(std::string_view feed,
                                              std::string_view current_version,
                                              std::string_view platform) {
  // With exceptions off, malformed text gives a discarded value, which is not an object, so the
  // next check catches it along with lists and bare numbers.
  auto doc = nlohmann::json::parse(feed, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return refuse("The release feed isn't a JSON object.");
  auto version = doc.find("version");
  if (version == doc.end() || !version->is_string() ||
      !parse_version(version->get<std::string>())) {
    return refuse("The release feed names no version.");
  }
  if (!parse_version(current_version)) return refuse("The running version isn't a version.");
  // Returns before the platforms are looked at: a feed at 0.3.0 read by 0.3.1 is a success without
  // an offer, even if it has no entry for this system.
  if (!is_newer(version->get<std::string>(), current_version)) return std::nullopt;

  auto platforms = doc.find("platforms");
  if (platforms == doc.end() || !platforms->is_object()) {
    return refuse("The release feed lists no platforms.");
  }
  auto entry = platforms->find(std::string(platform));
  if (entry == platforms->end() || !entry->is_object()) {
    return refuse("The release feed has no package for this system.");
  }
  std::string url = text_or_empty(*entry, "url");
  if (!url.starts_with("https://") || url.size() == 8) {
    return refuse("The update's address isn't an https:// address.");
  }
  auto signature = decode_base64(text_or_empty(*entry, "signature"));
  if (!signature || signature->empty()) return refuse("The update's signature isn't base64.");
  std::optional<uint64_t> size;
  if (auto given = entry->find("size"); given != entry->end() && !given->is_null()) {
    // The parser stores whole numbers from 0 up as unsigned, so "12", -1 and 1.5 all fail the type
    // test, and 0 fails the second one. An explicit null was already treated as no size.
    if (!given->is_number_unsigned() || given->get<uint64_t>() == 0) {
      return refuse("The update's size isn't a number of bytes.");
    }
    size = given->get<uint64_t>();
  }

  UpdateOffer offer;
  offer.current_version = std::string(current_version);
  offer.version = version->get<std::string>();
  offer.date = text_or_empty(doc, "pub_date");
  offer.body = text_or_empty(doc, "notes");
  offer.raw_json = *entry;
  offer.url = std::move(url);
  offer.signature = std::move(*signature);
  offer.size = size;
  return offer;
}

nlohmann::json offer_json(const UpdateOffer& offer, uint32_t rid) {
  // The package's address and signature reach the pages only inside rawJson, where the signature
  // is still base64.
  return {{"rid", rid},
          {"currentVersion", offer.current_version},
          {"version", offer.version},
          {"date", offer.date},
          {"body", offer.body},
          {"rawJson", offer.raw_json}};
}

}  // namespace lumetra::update

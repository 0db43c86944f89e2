/*
 * Builds the text that stands for a face picture and writes faces as JSON objects whose keys keep
 * the order in which they are assigned.
 */
#include "library/face_info.h"

#include "base/base64.h"
#include "base/json_float.h"
#include "base/utf8.h"

namespace lumetra::index {

FaceCrop stored_face_crop(const std::filesystem::path& crop_path) { return path_utf8(crop_path); }

FaceCrop inline_face_crop(std::span<const uint8_t> jpeg) {
  return "data:image/jpeg;base64," + base64_encode(jpeg);
}

nlohmann::ordered_json to_json(const FaceInfo& face) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["faceId"] = face.face_id;
  out["fileId"] = face.file_id;
  out["x"] = json_float(face.x);
  out["y"] = json_float(face.y);
  out["w"] = json_float(face.w);
  out["h"] = json_float(face.h);
  // An absent person is written as null, so each object carries all nine keys. Id and name are
  // tested separately: a person without a name gives an id and a null name.
  out["personId"] = face.person_id ? nlohmann::ordered_json(*face.person_id) : nullptr;
  out["personName"] = face.person_name ? nlohmann::ordered_json(*face.person_name) : nullptr;
  out["crop"] = face.crop;
  return out;
}

nlohmann::ordered_json to_json(std::span<const FaceInfo> faces) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const FaceInfo& face : faces) out.push_back(to_json(face));
  return out;
}

}  // namespace lumetra::index

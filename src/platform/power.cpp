#include "platform/power.h"

#include <fstream>
#include <string>
#include <system_error>

namespace lumetra::platform {
namespace {

// The first line of a sysfs attribute, or "" when it is missing or unreadable.
std::string attribute(const std::filesystem::path& supply, const char* name) {
  std::ifstream in(supply / name);
  std::string line;
  std::getline(in, line);
  return line;
}

bool powers_the_computer(const std::filesystem::path& supply) {
  return attribute(supply, "type") == "Battery" && attribute(supply, "scope") != "Device" &&
         attribute(supply, "present") != "0";
}

}  // namespace

bool battery_present(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  // The entries are links into the device tree; each is read through its link.
  for (const std::filesystem::directory_iterator end; !error && it != end; it.increment(error)) {
    if (powers_the_computer(it->path())) return true;
  }
  return false;
}

}  // namespace lumetra::platform

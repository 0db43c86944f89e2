// Whether this computer runs on a battery at all, from the kernel's power-supply class in sysfs:
// one folder per supply, each with a `type` file ("Battery", "Mains", "USB", ...). The settings
// page offers its battery switch only where there is one.
//
// Thread contract: any thread; each call reads the folder afresh, a few small files.
#pragma once

#include <filesystem>

namespace lumetra::platform {

// Where Linux lists the power supplies.
inline constexpr const char* kPowerSupplyFolder = "/sys/class/power_supply";

// Whether `folder` lists a battery that powers the computer: a supply whose `type` is "Battery",
// whose `scope` is not "Device" (the battery of a mouse, a keyboard or a headset) and whose
// `present`, when it has one, is not "0" (an empty bay). A missing or unreadable folder, as in a
// container or a desktop without batteries, is no battery; it is not an error.
bool battery_present(const std::filesystem::path& folder = kPowerSupplyFolder);

}  // namespace lumetra::platform

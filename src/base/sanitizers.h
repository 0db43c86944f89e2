// Whether this build runs under AddressSanitizer, for the few places that must act differently
// there (it refuses libraries opened with RTLD_DEEPBIND). A compile-time constant.
#pragma once

namespace lumetra {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

}  // namespace lumetra

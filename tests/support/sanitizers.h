// Whether the test runs under AddressSanitizer, which refuses libraries loaded with
// RTLD_DEEPBIND (PDFium is): tests of the loaded engine skip themselves there.
#pragma once

#include <gtest/gtest.h>

namespace lumetra::test {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kUnderAsan = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kUnderAsan = true;
#else
inline constexpr bool kUnderAsan = false;
#endif
#else
inline constexpr bool kUnderAsan = false;
#endif

}  // namespace lumetra::test

#define SKIP_UNDER_ASAN() \
  if (::lumetra::test::kUnderAsan) GTEST_SKIP() << "AddressSanitizer refuses RTLD_DEEPBIND"

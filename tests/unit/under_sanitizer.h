// Whether the tests are built under AddressSanitizer, whose larger frames
// and slower allocation make the biggest inputs cost many times more: a
// test may then use a smaller input that still shows the same property.
#pragma once

namespace kestal::testing {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kUnderAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kUnderAddressSanitizer = true;
#else
inline constexpr bool kUnderAddressSanitizer = false;
#endif
#else
inline constexpr bool kUnderAddressSanitizer = false;
#endif

} // namespace kestal::testing

#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pavendor {

// URL-safe alphabet without padding. Decoding is strict: '=', characters outside the alphabet
// and non-zero trailing bits all fail.
std::string base64url_encode(std::string_view bytes);
std::optional<std::string> base64url_decode(std::string_view text);

// Standard alphabet with padding.
std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);

std::string hex_encode(std::string_view bytes);

// "%XX" escapes to their bytes; none when an escape is cut short or not hexadecimal.
std::optional<std::string> percent_decode(std::string_view text);

// Equal length and bytes, compared in a time that does not depend on where they differ.
bool same_secret(std::string_view given, std::string_view expected);

// Fills `out` from the kernel's secure random source; false when it cannot be read.
bool fill_secure_random(std::span<unsigned char> out);

// 128 bits from the system's secure random source, as 32 hex digits.
std::string random_hex_token();

}  // namespace pavendor

// The voucher web service's protocol, shared by the unit's client and the
// central office's server (kova-central), so that both derive names the same
// way and neither trusts a name the other sends.
//
//   POST /v1/login              form user, password      200 token | 401
//   POST /v1/files?name=NAME    bearer, the file's bytes 201 | 200 known | 4xx
//   GET  /v1/responses/KEY      bearer                   200 file | 404 none yet | 403
//   POST /v1/logout             bearer                   204
//
// A response's file name is a function of the unit and the response key, so
// the client saves it under a name of its own computing and checks that the
// file's transmission records name the same file.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kova::platform::voucher {

inline constexpr std::string_view kLoginPath = "/v1/login";
inline constexpr std::string_view kFilesPath = "/v1/files";
inline constexpr std::string_view kResponsesPath = "/v1/responses/";
inline constexpr std::string_view kLogoutPath = "/v1/logout";
// The server repeats the response's file name here; the client only compares it.
inline constexpr std::string_view kFileHeader = "X-Kova-File";

// Transaction files are small; these bound what either side accepts.
inline constexpr std::size_t kMaxUploadBytes = 16u * 1024u * 1024u;
inline constexpr std::size_t kMaxResponseBytes = 16u * 1024u * 1024u;

// The key as both sides compare it: blanks removed (the unit pads its key
// fields, the transaction file trims them), letters in upper case. Nullopt
// when what is left is empty, longer than 64 characters, or holds anything
// but letters and digits.
std::optional<std::string> canonicalKey(std::string_view key);

// The unit code a canonical key carries (characters 5 to 10: the year comes
// first), or "" when it is too short.
std::string keyUnit(std::string_view canonical_key);

// "FTRTA" + unit (6) + "01" + 27 hex digits of SHA-256 over the canonical key
// + ".XML": 44 characters, as the central office's files are named.
std::string responseFileName(std::string_view unit, std::string_view canonical_key);

// A six-digit unit code.
bool isUnitCode(std::string_view unit);

// A transaction file's name as the unit writes it: "FTTNS", the unit's code,
// letters and digits only, ".XML", at most 60 characters. Any path character
// makes it invalid.
bool isTransactionFileName(std::string_view name, std::string_view unit);

// Lower-case hex SHA-256 of some bytes.
std::string sha256Hex(std::string_view bytes);

}  // namespace kova::platform::voucher

// A self-signed certificate for a server that has none of its own: an EC
// P-256 key and a certificate for localhost and 127.0.0.1, valid for a year,
// written as PEM (the key readable by its owner only). Clients then trust
// exactly this certificate through their CA file.
#pragma once

#include <string>

namespace kova::central {

// Throws std::runtime_error when the key or certificate cannot be made or written.
void makeSelfSignedCertificate(const std::string& cert_path, const std::string& key_path);

}  // namespace kova::central

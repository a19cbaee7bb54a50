// The JSON bodies of "/encrypt" and "/evaluate" and the JSON answers.
//
// Readers match keys without regard to letter case, ignore unknown keys, leave absent
// (or null) keys at zero, and let the last of repeated keys win. Byte fields are
// standard base64 text (padded; line breaks are skipped).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lattice/utils/errors.h"

namespace fhe::server {

struct EncryptRequest {
  uint64_t Value = 0;    // "value"
  int64_t BitWidth = 0;  // "bitWidth"
};

struct EvaluateRequest {
  std::string Operation;           // "op"
  std::vector<uint8_t> Left;       // "left"
  std::vector<uint8_t> Right;      // "right"
  int64_t BitWidth = 0;            // "bitWidth": accepted, not consulted
};

lattice::Result<EncryptRequest> DecodeEncryptRequest(std::string_view body);
lattice::Result<EvaluateRequest> DecodeEvaluateRequest(std::string_view body);

std::string EncodeBase64(const std::vector<uint8_t>& bytes);
lattice::Result<std::vector<uint8_t>> DecodeBase64(std::string_view text);

}  // namespace fhe::server

/*
 * Looks up and replaces Response headers, matching names without regard to ASCII case, and builds
 * the plain-text error answer on top of them.
 */
#include "fhe/server/http.h"

#include <strings.h>

namespace fhe::server {

namespace {
bool sameName(std::string_view a, std::string_view b) {
  // Comparing sizes first means strncasecmp reads exactly a.size() bytes of each view and never
  // past either one, so the views need no terminating NUL.
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}
}  // namespace

void Response::SetHeader(std::string_view name, std::string value) {
  for (auto& [k, v] : headers) {
    if (sameName(k, name)) {
      v = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::string(name), std::move(value));
}

std::string Response::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (sameName(k, name)) return v;
  }
  return {};
}

void WriteError(Response& w, int status, std::string_view message) {
  w.status = status;
  w.SetHeader("Content-Type", std::string(kTextContentType));
  w.SetHeader("X-Content-Type-Options", "nosniff");
  // assign discards any body the handler had already written.
  w.body.assign(message);
  w.body += '\n';
}

}  // namespace fhe::server

// Deep links: the plug-in class is declared in shell/plugins/plugins.h.
#pragma once
#include <string>
#include <string_view>

namespace corvane::shell::plugins {

// The scheme of an absolute URL text ("corvane" of "corvane://auth/..."),
// lower-cased; empty when `text` does not start with a valid scheme and ":".
std::string url_scheme(std::string_view text);

}  // namespace corvane::shell::plugins

// Key-value stores for the page: one JSON file per store, kept under the
// program's data folder. Every change is written through at once.
#pragma once
#include <expected>
#include <filesystem>
#include <string>

namespace corvane::shell::plugins {

// A page-given store path made safe: relative, no "." or ".." component, no
// NUL, no empty component. Error: the reason.
std::expected<std::filesystem::path, std::string> store_relative_path(const std::string& page_path);

}  // namespace corvane::shell::plugins

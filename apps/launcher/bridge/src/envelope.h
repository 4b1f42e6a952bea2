// The reply envelope of every Bridge answer: {success, data, error{code, message}}.
#pragma once
#include <string>

#include <nlohmann/json.hpp>

#include "http.h"

namespace corvane::bridge {

inline HttpResponse ok_reply(nlohmann::json data, int status = 200) {
  nlohmann::json body = {{"success", true}, {"data", std::move(data)}};
  return HttpResponse{status, {}, "application/json", body.dump()};
}

inline HttpResponse error_reply(int status, std::string code, std::string message) {
  nlohmann::json body = {{"success", false},
                         {"data", nullptr},
                         {"error", {{"code", std::move(code)}, {"message", std::move(message)}}}};
  return HttpResponse{status, {}, "application/json", body.dump()};
}

// Current UTC time as an ISO 8601 text with seconds, e.g. "2026-01-02T03:04:05Z".
std::string iso_now();

}  // namespace corvane::bridge

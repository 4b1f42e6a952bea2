// One call of a program command, as the shell hands it to the dispatcher.
#pragma once
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/app.h"
#include "shell/reply.h"

namespace corvane::shell {

struct CommandCall {
  std::string name;
  // The argument value as the page sent it (JSON text). Empty when the page
  // sent raw bytes instead (bytes_payload is then true).
  std::string args_json;
  bool bytes_payload = false;
  std::shared_ptr<Reply> reply;
  App* app = nullptr;
};

}  // namespace corvane::shell

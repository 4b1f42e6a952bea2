// The assistant settings the pages edit: one effective configuration per
// Bridge process, kept in memory. Credentials are never kept: the Bridge
// runs no inference, so it records only that one was given.
#pragma once
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "http.h"

namespace corvane::bridge {

class AssistantSettings {
 public:
  AssistantSettings();

  // EffectiveSettings record.
  nlohmann::json effective() const;

  // Each takes the decoded request pieces it needs and answers with an envelope.
  HttpResponse get_effective() const;
  HttpResponse get_capabilities() const;
  HttpResponse evaluate_topology(const nlohmann::json& body) const;
  HttpResponse configure_provider(const nlohmann::json& body);
  HttpResponse remove_credential(const std::string& provider, const std::optional<std::string>& revision);
  HttpResponse test_connection(const std::string& provider) const;
  HttpResponse test_capability(const nlohmann::json& body);
  HttpResponse reveal_target(const std::string& provider, const nlohmann::json& body) const;
  HttpResponse set_autonomy(const nlohmann::json& body);
  HttpResponse set_capability_override(const nlohmann::json& body);
  HttpResponse set_operations(const nlohmann::json& body);
  HttpResponse configure_hosted_inference(const nlohmann::json& body);
  HttpResponse support_bundle() const;
  HttpResponse admin_status() const;
  HttpResponse admin_organizations(std::optional<std::string_view> authorization) const;
  HttpResponse admin_enroll(std::optional<std::string_view> authorization, const nlohmann::json& body);
  HttpResponse admin_sync();
  HttpResponse admin_disconnect();

 private:
  struct Provider {
    bool credential = false;
    std::optional<std::string> model, endpoint, locus, deployment;
  };

  nlohmann::json effective_locked() const;
  std::string revision_locked() const;
  // nullopt when `expected` names the current revision, else the conflict reply.
  std::optional<HttpResponse> check_revision_locked(const std::optional<std::string>& expected) const;
  bool configured_locked(const std::string& id) const;
  nlohmann::json admin_status_record() const;

  mutable std::mutex mu_;
  unsigned revision_ = 1;
  std::string active_ = "local";
  std::map<std::string, Provider> providers_;
  std::string max_autonomy_ = "approved-writes";
  bool capability_override_ = false;
  std::map<std::string, int> operations_;
};

}  // namespace corvane::bridge

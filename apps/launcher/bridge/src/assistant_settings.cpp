/*
 * Keeps the assistant settings of one Bridge process in memory and answers each settings request
 * with a JSON envelope from ok_reply or error_reply. All state sits behind one mutex: the
 * per-provider records, the active provider, the autonomy level, the override flag, the operation
 * limits and a revision counter. Each *_locked helper expects its caller to hold that mutex.
 * Writes compare the caller's expectedRevision with the current "rev-N" text, apply the change and
 * bump the counter, so a writer working from an old read gets a 409. effective_locked builds the
 * one read model returned by get_effective, set_operations and support_bundle; it shows
 * credentials only as present or absent and endpoints only as a scheme summary.
 */
#include "assistant_settings.h"

#include <algorithm>
#include <array>
#include <tuple>

#include "envelope.h"

namespace corvane::bridge {
namespace {

using nlohmann::json;

// The order here is the order of the providers list and of allowedValues in the effective
// settings. The constructor creates one record per entry, so at() on any listed id finds a record.
constexpr std::array<std::string_view, 7> kProviders = {"local",  "openai-compatible", "openai", "anthropic",
                                                        "openrouter", "azure",            "gemini"};
// Accepted maxAutonomy values, also published as allowedValues in the effective settings.
constexpr std::array<std::string_view, 3> kAutonomyLevels = {"advisory", "read-only", "approved-writes"};

bool known_provider(std::string_view id) {
  return std::find(kProviders.begin(), kProviders.end(), id) != kProviders.end();
}
// Only these two providers store an endpoint and a locus; configure_provider ignores those fields
// for every other provider.
bool has_endpoint_field(std::string_view id) { return id == "openai-compatible" || id == "azure"; }

// Text member of a request body: absent and null are nullopt; any other type is a bad request.
bool read_text(const json& body, const char* name, std::optional<std::string>& out) {
  auto it = body.find(name);
  if (it == body.end() || it->is_null()) return true;
  // Returns false only for a present, non-null, non-string member. Callers that need a value check
  // for nullopt separately, so an absent required field and a wrong-typed one both end in
  // bad_field.
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

HttpResponse bad_field(const char* name) {
  return error_reply(400, "INVALID_REQUEST", std::string("The field ") + name + " is missing or has the wrong type.");
}

// A private endpoint is shown only as a summary: its scheme, never its host.
std::string endpoint_summary(const std::string& endpoint) {
  return endpoint.starts_with("https://") ? "Private https target" : "Private http target";
}

// Builds one settings record with device scope and writable authority. at_default picks the
// provenance: true gives kind "default" with source "bridge-defaults". Callers overwrite redaction
// or add allowedValues or allowedRange afterwards.
json entry(std::string key, std::string value_type, json value, bool at_default) {
  return json{{"key", std::move(key)},
              {"valueType", std::move(value_type)},
              {"value", std::move(value)},
              {"effectiveScope", "device"},
              {"provenance",
               {{"kind", at_default ? "default" : "device"},
                {"sourceReference", at_default ? "bridge-defaults" : "bridge-memory"}}},
              {"authority", {{"writable", true}, {"writer", "device-user"}, {"persistence", "bridge-memory"}}},
              {"redaction", {{"class", "none"}, {"masked", false}, {"revealAllowed", false}}},
              {"enforcement", {{"state", "none"}, {"owner", "device"}}}};
}

}  // namespace

// Seeds an empty Provider for every id in kProviders, so providers_.at finds a record for any
// listed id; methods taking an id from a request reject unknown ids with known_provider before
// reaching at().
AssistantSettings::AssistantSettings() {
  for (auto id : kProviders) providers_.emplace(std::string(id), Provider{});
}

// The counter starts at 1, so the first read reports "rev-1" and each accepted write moves it on
// by one, e.g. "rev-1" to "rev-2".
std::string AssistantSettings::revision_locked() const { return "rev-" + std::to_string(revision_); }

std::optional<HttpResponse> AssistantSettings::check_revision_locked(const std::optional<std::string>& expected) const {
  // A missing expected revision is a conflict too; configure_provider avoids this by calling it
  // only when a revision was sent.
  if (expected && *expected == revision_locked()) return std::nullopt;
  return error_reply(409, "SETTINGS_REVISION_CONFLICT",
                     "The settings changed since they were read. Reload them and try again.");
}

bool AssistantSettings::configured_locked(const std::string& id) const {
  // Counts only the fields each provider needs. Local needs nothing, openai-compatible needs an
  // endpoint and a model, and azure needs an endpoint, a deployment and a credential. Every other
  // listed provider needs just a credential.
  const Provider& p = providers_.at(id);
  if (id == "local") return true;
  if (id == "openai-compatible") return p.endpoint && p.model;
  if (id == "azure") return p.endpoint && p.deployment && p.credential;
  return p.credential;
}

// Ranges of the run and history limits (the pages offer choices inside them).
static constexpr std::array<std::tuple<const char*, const char*, int, int, int>, 5> kOperations = {{
    {"agent.run.maxSteps", "maxSteps", 1, 50, 5},
    {"agent.run.maxWallClockSeconds", "maxWallClockSeconds", 30, 3600, 600},
    {"agent.run.maxConcurrentBackground", "maxConcurrentBackground", 0, 8, 1},
    {"history.retentionDays", "retentionDays", 0, 365, 30},
    {"history.maxThreads", "maxThreads", 0, 500, 50},
}};

// Must be called with mu_ held. Lists the active provider first. Then, per provider, it lists the
// model, and for non-local ones the credential state, the endpoint summary where
// has_endpoint_field holds and the azure deployment. Autonomy, the override and the operation
// limits follow. A record is marked default when it equals its starting value.
json AssistantSettings::effective_locked() const {
  json settings = json::array();
  // The active provider counts as default only while it is "local", the starting value of active_.
  json active = entry("provider.active", "enum", active_, active_ == "local");
  active["authority"]["allowedValues"] = json(std::vector<std::string>(kProviders.begin(), kProviders.end()));
  settings.push_back(active);

  json providers = json::array();
  for (auto sv : kProviders) {
    const std::string id(sv);
    const Provider& p = providers_.at(id);
    // The providers list repeats each provider's state in one object; the optional fields appear
    // only once set.
    json rec = {{"id", id}, {"active", id == active_}, {"configured", configured_locked(id)}, {"isLocal", id == "local"}};
    if (p.model) rec["model"] = *p.model;
    if (p.endpoint) rec["endpointSummary"] = endpoint_summary(*p.endpoint);
    if (p.locus) rec["locus"] = *p.locus;
    if (p.deployment) rec["deployment"] = *p.deployment;
    providers.push_back(rec);

    const std::string prefix = "provider." + id + ".";
    settings.push_back(entry(prefix + "model", "string", p.model ? json(*p.model) : json(nullptr), !p.model));
    // The local provider gets no credential, endpoint or deployment records.
    if (id == "local") continue;
    json cred = entry(prefix + "credential", "secret-state", p.credential ? "present" : "absent", !p.credential);
    cred["redaction"] = {{"class", "secret"}, {"masked", true}, {"revealAllowed", false}};
    settings.push_back(cred);
    if (has_endpoint_field(id)) {
      json ep = entry(prefix + "endpoint", "url", p.endpoint ? json(endpoint_summary(*p.endpoint)) : json(nullptr),
                      !p.endpoint);
      // masked and revealAllowed are true only when an endpoint is stored, matching reveal_target,
      // which answers 404 without one.
      ep["redaction"] = {{"class", "private-target"}, {"masked", p.endpoint.has_value()},
                         {"revealAllowed", p.endpoint.has_value()}};
      settings.push_back(ep);
    }
    if (id == "azure") {
      settings.push_back(
          entry(prefix + "deployment", "string", p.deployment ? json(*p.deployment) : json(nullptr), !p.deployment));
    }
  }

  // "approved-writes" is the starting value, so only that level is reported as default.
  json autonomy = entry("agent.maxAutonomy", "enum", max_autonomy_, max_autonomy_ == "approved-writes");
  autonomy["authority"]["allowedValues"] =
      json(std::vector<std::string>(kAutonomyLevels.begin(), kAutonomyLevels.end()));
  settings.push_back(autonomy);
  settings.push_back(entry("agent.capabilityOverride", "boolean", capability_override_, !capability_override_));
  // Each tuple holds settings key, request field, minimum, maximum and default. A limit never
  // written uses its default, and a written value equal to the default is still marked default:
  // maxSteps set to 5 shows provenance kind "default".
  for (const auto& [key, field, minimum, maximum, fallback] : kOperations) {
    auto it = operations_.find(key);
    const int value = it == operations_.end() ? fallback : it->second;
    json e = entry(key, "integer", value, value == fallback);
    e["authority"]["allowedRange"] = {{"minimum", minimum}, {"maximum", maximum}};
    settings.push_back(e);
  }

  // Revision and settings come from the same locked read, so the revision always matches the
  // values listed; the actions and policy parts are fixed values.
  return json{
      {"contractVersion", 1},
      {"revision", revision_locked()},
      {"resolvedAt", iso_now()},
      {"settings", settings},
      {"providers", providers},
      {"actions", json::array({{{"id", "managed-inference"},
                                {"label", "Corvane-managed inference"},
                                {"available", false},
                                {"reason", "Corvane-managed inference is unavailable until hard quota and cost "
                                           "ceilings are enforced."}}})},
      {"policy", {{"present", false}, {"invalid", false}, {"managementMode", "standalone"}, {"managedAiAvailable", false}}},
  };
}

json AssistantSettings::effective() const {
  // Takes mu_ itself, so it must not be called while mu_ is already held; code that holds the lock
  // uses effective_locked.
  std::lock_guard lock(mu_);
  return effective_locked();
}

HttpResponse AssistantSettings::get_effective() const { return ok_reply(effective()); }

HttpResponse AssistantSettings::get_capabilities() const {
  // This Bridge serves no capability of its own.
  return ok_reply({{"schemaVersion", "1.0"}, {"capabilities", json::array()}});
}

HttpResponse AssistantSettings::evaluate_topology(const json& body) const {
  auto it = body.find("capabilityId");
  // Only checks that capabilityId is a non-empty string. The verdict is always not admitted, with
  // reason unknown-capability.
  if (it == body.end() || !it->is_string() || it->get<std::string>().empty()) return bad_field("capabilityId");
  // Read once before the lock and reused for observedAt and capturedAt, so both carry the same
  // time.
  const std::string now = iso_now();
  // The lock guards the read of active_ for the provider evidence.
  std::lock_guard lock(mu_);
  json verdict = {
      {"schemaVersion", "1.0"},
      {"capabilityId", *it},
      {"admitted", false},
      {"band", "engine-only"},
      {"topology", "C0"},
      {"reasons", json::array({{{"code", "unknown-capability"},
                                {"message", "This Bridge serves no capability with that id."},
                                {"remedy", nullptr}}})},
      {"evidence",
       {{"configuredTopology", "C0"},
        {"effectiveTopology", "C0"},
        {"aiEnabled", false},
        {"provider",
         {{"providerId", active_},
          {"model", nullptr},
          {"source", "none"},
          {"completionHealthy", false},
          {"chatCompletion", false},
          {"structuredOutput", false},
          {"nativeToolCalling", false},
          {"multiStep", false},
          {"isStale", false},
          {"multiStepCanaryRequired", 1}}},
        {"resources",
         {{"memoryPressure", "unknown"},
          {"thermalPressure", "unknown"},
          {"batteryPolicy", "unknown"},
          {"hardwareAcceleration", "unknown"},
          {"observedAt", now},
          {"evidenceSource", "Corvane.Bridge"}}},
        {"capturedAt", now}}},
  };
  return ok_reply(verdict);
}

// Reads every field before taking the lock, so any wrong type fails with 400 without touching
// state. provider is the only required field, and a successful call also makes that provider the
// active one.
HttpResponse AssistantSettings::configure_provider(const json& body) {
  std::optional<std::string> provider, api_key, model, endpoint, locus, deployment, expected;
  if (!read_text(body, "provider", provider) || !provider) return bad_field("provider");
  if (!read_text(body, "apiKey", api_key)) return bad_field("apiKey");
  if (!read_text(body, "model", model)) return bad_field("model");
  if (!read_text(body, "endpoint", endpoint)) return bad_field("endpoint");
  if (!read_text(body, "locus", locus)) return bad_field("locus");
  if (!read_text(body, "deployment", deployment)) return bad_field("deployment");
  if (!read_text(body, "expectedRevision", expected)) return bad_field("expectedRevision");
  if (!known_provider(*provider)) return error_reply(400, "UNKNOWN_PROVIDER", "This provider is not offered.");
  if (locus && *locus != "in-network" && *locus != "cloud") return bad_field("locus");
  if (endpoint && !endpoint->starts_with("https://") && !endpoint->starts_with("http://")) {
    return error_reply(400, "INVALID_ENDPOINT", "The endpoint must be an http or https address.");
  }

  std::lock_guard lock(mu_);
  // A configure made before the settings were ever read carries no revision.
  if (expected) {
    if (auto conflict = check_revision_locked(expected)) return *conflict;
  }
  // The copy lets a merge that leaves the provider incomplete be undone whole. Example: azure with
  // only apiKey sets credential, then configured_locked fails for lack of endpoint and deployment,
  // so credential returns to false and the reply is 400.
  Provider before = providers_.at(*provider);
  Provider& p = providers_.at(*provider);
  // Empty strings never clear a field; they are ignored like absent ones, so this call can only
  // add or replace values.
  if (api_key && !api_key->empty()) p.credential = true;  // the key itself is dropped here
  if (model && !model->empty()) p.model = *model;
  if (endpoint && !endpoint->empty() && has_endpoint_field(*provider)) p.endpoint = *endpoint;
  // locus was already limited to "in-network" or "cloud" above, so it needs no emptiness check.
  if (locus && has_endpoint_field(*provider)) p.locus = *locus;
  if (deployment && !deployment->empty() && *provider == "azure") p.deployment = *deployment;
  if (!configured_locked(*provider)) {
    p = before;
    return error_reply(400, "PROVIDER_INCOMPLETE", "This provider needs more configuration before it can be used.");
  }
  // Runs even when nothing changed, so every successful call moves the revision on.
  active_ = *provider;
  ++revision_;
  return ok_reply({{"provider", active_}, {"active", true}, {"revision", revision_locked()}});
}

// Needs the current revision; a missing one is a conflict. Only the credential flag is cleared: a
// provider that needed it stops counting as configured, its other fields stay, and active_ is left
// as it was.
HttpResponse AssistantSettings::remove_credential(const std::string& provider, const std::optional<std::string>& revision) {
  if (!known_provider(provider)) return error_reply(404, "UNKNOWN_PROVIDER", "This provider is not offered.");
  std::lock_guard lock(mu_);
  if (auto conflict = check_revision_locked(revision)) return *conflict;
  Provider& p = providers_.at(provider);
  if (!p.credential) return error_reply(404, "CREDENTIAL_NOT_FOUND", "No credential is stored for this provider.");
  p.credential = false;
  ++revision_;
  return ok_reply({{"provider", provider}, {"credential", "absent"}, {"revision", revision_locked()}});
}

// Checks no revision, since nothing is written. Replies in this order: unknown id 404,
// unconfigured 409, any remote provider 503. Only local reports ready.
HttpResponse AssistantSettings::test_connection(const std::string& provider) const {
  if (!known_provider(provider)) return error_reply(404, "UNKNOWN_PROVIDER", "This provider is not offered.");
  std::lock_guard lock(mu_);
  if (!configured_locked(provider)) {
    return error_reply(409, "PROVIDER_NOT_CONFIGURED", "Configure this provider before testing its connection.");
  }
  if (provider != "local") {
    return error_reply(503, "CONNECTION_TEST_UNAVAILABLE", "This Bridge sends no test requests to remote providers.");
  }
  return ok_reply({{"provider", provider}, {"ready", true}});
}

// Unlike configure_provider, a missing expectedRevision is a conflict here. A configured provider
// still gets 503, and the revision never changes.
HttpResponse AssistantSettings::test_capability(const json& body) {
  std::optional<std::string> provider, expected;
  if (!read_text(body, "provider", provider) || !provider) return bad_field("provider");
  if (!read_text(body, "expectedRevision", expected)) return bad_field("expectedRevision");
  if (!known_provider(*provider)) return error_reply(404, "UNKNOWN_PROVIDER", "This provider is not offered.");
  std::lock_guard lock(mu_);
  if (auto conflict = check_revision_locked(expected)) return *conflict;
  if (!configured_locked(*provider)) {
    return error_reply(409, "PROVIDER_NOT_CONFIGURED", "Configure this provider before testing its capability.");
  }
  return error_reply(503, "CAPABILITY_PROBE_UNAVAILABLE", "This Bridge runs no capability probes.");
}

HttpResponse AssistantSettings::reveal_target(const std::string& provider, const json& body) const {
  if (!known_provider(provider)) return error_reply(404, "UNKNOWN_PROVIDER", "This provider is not offered.");
  auto ack = body.find("acknowledgePrivateTarget");
  // Only a JSON true passes; a missing field, false or the string "true" is refused.
  if (ack == body.end() || !ack->is_boolean() || !ack->get<bool>()) {
    return error_reply(400, "ACKNOWLEDGEMENT_REQUIRED", "Revealing a private target must be acknowledged.");
  }
  std::lock_guard lock(mu_);
  const Provider& p = providers_.at(provider);
  if (!p.endpoint) return error_reply(404, "TARGET_NOT_FOUND", "No private target is configured for this provider.");
  // The only reply that carries the full stored endpoint rather than its summary.
  return ok_reply({{"provider", provider}, {"endpoint", *p.endpoint}});
}

HttpResponse AssistantSettings::set_autonomy(const json& body) {
  std::optional<std::string> level, expected;
  if (!read_text(body, "maxAutonomy", level) || !level) return bad_field("maxAutonomy");
  if (!read_text(body, "expectedRevision", expected)) return bad_field("expectedRevision");
  // Validated against kAutonomyLevels before locking, so an unlisted value is refused with 400
  // whatever its revision.
  if (std::find(kAutonomyLevels.begin(), kAutonomyLevels.end(), *level) == kAutonomyLevels.end()) {
    return error_reply(400, "INVALID_VALUE", "This autonomy level is not offered.");
  }
  std::lock_guard lock(mu_);
  if (auto conflict = check_revision_locked(expected)) return *conflict;
  max_autonomy_ = *level;
  ++revision_;
  return ok_reply({{"maxAutonomy", max_autonomy_}, {"revision", revision_locked()}});
}

HttpResponse AssistantSettings::set_capability_override(const json& body) {
  std::optional<std::string> expected;
  auto enabled = body.find("enabled");
  // enabled must be a JSON boolean; values such as 0 or "true" are refused.
  if (enabled == body.end() || !enabled->is_boolean()) return bad_field("enabled");
  if (!read_text(body, "expectedRevision", expected)) return bad_field("expectedRevision");
  std::lock_guard lock(mu_);
  if (auto conflict = check_revision_locked(expected)) return *conflict;
  capability_override_ = enabled->get<bool>();
  ++revision_;
  return ok_reply({{"enabled", capability_override_}, {"revision", revision_locked()}});
}

HttpResponse AssistantSettings::set_operations(const json& body) {
  std::optional<std::string> expected;
  if (!read_text(body, "expectedRevision", expected)) return bad_field("expectedRevision");
  // Every present field is checked before any is stored, so one value out of range leaves all
  // limits unchanged. Example: maxSteps 10 with retentionDays 400 returns 400, and maxSteps keeps
  // its old value.
  std::map<std::string, int> updates;
  for (const auto& [key, field, minimum, maximum, fallback] : kOperations) {
    auto it = body.find(field);
    if (it == body.end() || it->is_null()) continue;
    // Non-integers such as 5.5 are refused. The range test runs on the long long value before
    // narrowing to int: maxWallClockSeconds 3601 fails because the maximum is 3600.
    if (!it->is_number_integer() || it->get<long long>() < minimum || it->get<long long>() > maximum) {
      return error_reply(400, "INVALID_VALUE",
                         std::string("The value of ") + field + " is outside its range " + std::to_string(minimum) +
                             "-" + std::to_string(maximum) + ".");
    }
    updates[key] = static_cast<int>(it->get<long long>());
  }
  std::lock_guard lock(mu_);
  if (auto conflict = check_revision_locked(expected)) return *conflict;
  // A body with no limit fields still passes the revision check and bumps the revision.
  for (const auto& [k, v] : updates) operations_[k] = v;
  ++revision_;
  // Replies with the full effective settings built under the same lock, already showing the new
  // revision.
  return ok_reply(effective_locked());
}

HttpResponse AssistantSettings::configure_hosted_inference(const json& body) {
  std::optional<std::string> expected;
  if (!read_text(body, "expectedRevision", expected)) return bad_field("expectedRevision");
  std::lock_guard lock(mu_);
  // The revision is still checked, so a stale caller sees the conflict first; a current caller
  // always gets 409 and nothing changes.
  if (auto conflict = check_revision_locked(expected)) return *conflict;
  return error_reply(409, "HOSTED_INFERENCE_UNAVAILABLE", "Hosted inference is unavailable in this environment.");
}

HttpResponse AssistantSettings::support_bundle() const {
  // The effective settings are already redacted: no credential, endpoints as summaries.
  return ok_reply({{"schemaVersion", "1.0"},
                   {"generatedAt", iso_now()},
                   {"redacted", true},
                   {"service", "Corvane.Bridge"},
                   {"effectiveSettings", effective()}});
}

json AssistantSettings::admin_status_record() const {
  // Fixed values: the device is always reported as standalone and not enrolled.
  return {{"featureEnabled", false}, {"managementMode", "standalone"}, {"enrolled", false}};
}

HttpResponse AssistantSettings::admin_status() const { return ok_reply(admin_status_record()); }

namespace {
bool has_bearer(std::optional<std::string_view> authorization) {
  // The prefix match is case-sensitive and needs at least one character after "Bearer ", so
  // "Bearer " alone fails; the token itself is not checked.
  return authorization && authorization->starts_with("Bearer ") && authorization->size() > 7;
}
HttpResponse sync_disabled() {
  return error_reply(409, "ADMIN_SYNC_DISABLED", "Managed account sync is not activated for this installation.");
}
}  // namespace

HttpResponse AssistantSettings::admin_organizations(std::optional<std::string_view> authorization) const {
  if (!has_bearer(authorization)) return error_reply(401, "UNAUTHORIZED", "Sign in to list organizations.");
  return sync_disabled();
}

HttpResponse AssistantSettings::admin_enroll(std::optional<std::string_view> authorization, const json& body) {
  // Checks sign-in first, then that tenantId and displayName are non-empty strings, so callers get
  // 401 or 400 before the fixed 409.
  if (!has_bearer(authorization)) return error_reply(401, "UNAUTHORIZED", "Sign in to connect this device.");
  std::optional<std::string> tenant, name;
  if (!read_text(body, "tenantId", tenant) || !tenant || tenant->empty()) return bad_field("tenantId");
  if (!read_text(body, "displayName", name) || !name || name->empty()) return bad_field("displayName");
  return sync_disabled();
}

HttpResponse AssistantSettings::admin_sync() { return sync_disabled(); }

HttpResponse AssistantSettings::admin_disconnect() {
  // Nothing is enrolled, so there is nothing local to remove.
  return ok_reply(admin_status_record());
}

}  // namespace corvane::bridge

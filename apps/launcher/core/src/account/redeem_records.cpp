// The account site's redeem reply records and their strict readers.
#include "lib/strict_json.h"
#include "src/account/record_reader.h"
#include "src/account/redeem.h"

namespace corvane {
namespace {

namespace sj = strict_json;
using records::Field;

// Wraps a typed reader as a Field reader. The slot is written only on success, so a failure leaves
// its old value. The lambda holds the slot by reference, so the Field must not outlive the record
// it fills. Here each fields array dies with its read_* call.
template <class Slot, class Reader>
auto into(Slot& slot, Reader reader) {
  return [&slot, reader](sj::Cursor& c) -> sj::Result<void> {
    auto v = reader(c);
    if (!v) return std::unexpected(v.error());
    slot = std::move(*v);
    return {};
  };
}

// Only id and email are required. Without the others, email_verified stays false and created_at
// stays empty. In array form, ["u1","a@b"] fills id and email in declared order.
sj::Result<void> read_user(sj::Cursor& c, RelayUser& u) {
  const Field fields[] = {
      {"id", true, into(u.id, records::read_text)},
      {"email", true, into(u.email, records::read_text)},
      {"email_verified", false, into(u.email_verified, records::read_bool)},
      {"created_at", false, into(u.created_at, records::read_text)},
  };
  return records::read_record(c, "struct RelayUser", fields, true);
}

// All six members are required. user is read in place from the same cursor, so its own object or
// array form nests inside this record.
sj::Result<void> read_value(sj::Cursor& c, RelayRedeemValue& v) {
  const Field fields[] = {
      {"access_token", true, into(v.access_token, records::read_text)},
      {"refresh_token", true, into(v.refresh_token, records::read_text)},
      {"expires_at", true, into(v.expires_at, records::read_i64)},
      {"user", true, [&v](sj::Cursor& cur) { return read_user(cur, v.user); }},
      {"supabase_url", true, into(v.supabase_url, records::read_text)},
      {"supabase_publishable_key", true, into(v.supabase_publishable_key, records::read_text)},
  };
  return records::read_record(c, "struct RelayRedeemValue", fields, true);
}

// Both members are required. A refusal with only one of them fails the whole envelope read.
sj::Result<void> read_error(sj::Cursor& c, RelayApiError& e) {
  const Field fields[] = {
      {"code", true, into(e.code, records::read_text)},
      {"message", true, into(e.message, records::read_text)},
  };
  return records::read_record(c, "struct RelayApiError", fields, true);
}

// A nested record that may also be null (none).
template <class T, class Reader>
auto nullable(std::optional<T>& slot, Reader reader) {
  // peek does not consume, so a non-null value is still there for the reader. Null resets the slot
  // and then consumes the null. Other values are read into a fresh T and moved in only on success.
  return [&slot, reader](sj::Cursor& c) -> sj::Result<void> {
    auto k = c.peek();
    if (!k) return std::unexpected(k.error());
    if (*k == sj::Kind::Null) {
      slot.reset();
      return c.read_null();
    }
    T value;
    if (auto r = reader(c, value); !r) return r;
    slot = std::move(value);
    return {};
  };
}

}  // namespace

// ok is required. value and error may be absent or null, and both may be present; the caller
// decides which one counts.
std::expected<RelayApiEnvelope, std::string> read_relay_api_envelope(std::string_view body) {
  sj::Cursor c(body);
  RelayApiEnvelope env;
  const Field fields[] = {
      {"ok", true, into(env.ok, records::read_bool)},
      {"value", false, nullable(env.value, read_value)},
      {"error", false, nullable(env.error, read_error)},
  };
  if (auto r = records::read_record(c, "struct RelayApiEnvelope", fields, true); !r)
    return std::unexpected(r.error().text());
  // Rejects anything after the envelope record, so a body with trailing content fails as a whole.
  if (auto r = c.finish(); !r) return std::unexpected(r.error().text());
  return env;
}

}  // namespace corvane

// Secret Service keychain through libsecret. Items use the application
// identifier as schema name, with the attributes "service" and "account".
#include <libsecret/secret.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "build_config.h"
#include "platform/keychain.h"

namespace corvane::platform {
namespace {

// Built once on first use. The name is a static string, so the pointer stored in the schema stays
// valid for the program's life. There are two string attributes, ended by the null-named entry.
const SecretSchema* schema() {
  static const std::string name(build::kApplicationId);
  static const SecretSchema s = {
      name.c_str(),
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// Takes ownership of error and frees it. Every failure mapped here is Kind::Store, with fallback
// as the text when libsecret gave no message.
KeychainError store_error(GError* error, const char* fallback) {
  std::string text = error && error->message ? error->message : fallback;
  if (error) g_error_free(error);
  return {KeychainError::Kind::Store, std::move(text)};
}

// Owns a list of SecretItem references.
class Items {
 public:
  // On destruction, frees the list and drops one reference per item. Copying is deleted so no list
  // is freed twice. A null list is allowed.
  explicit Items(GList* list) : list_(list) {}
  ~Items() { g_list_free_full(list_, g_object_unref); }
  Items(const Items&) = delete;
  Items& operator=(const Items&) = delete;

 private:
  GList* list_;
};

// The secret as UTF-8 text (the reference to `value` is given up).
std::expected<std::string, KeychainError> text_of(SecretValue* value) {
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  std::string text(bytes ? bytes : "", bytes ? length : 0);
  secret_value_unref(value);
  // A secret with a NUL byte or invalid UTF-8 is refused, and the copied bytes are overwritten
  // before the error returns.
  if (text.find('\0') != std::string::npos || !g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    std::fill(text.begin(), text.end(), '\0');
    return std::unexpected(KeychainError{KeychainError::Kind::Store, "the stored secret is not UTF-8 text"});
  }
  return text;
}

// A subscription to the Secret Service's signals on the session bus.
struct LockWatch {
  // Holds a bus reference and one subscription id per signal. The destructor unsubscribes every id
  // before releasing the bus, because each subscription carries a pointer to this object.
  GDBusConnection* bus = nullptr;
  std::vector<guint> ids;
  std::function<void()> changed;
  ~LockWatch() {
    for (guint id : ids) g_dbus_connection_signal_unsubscribe(bus, id);
    if (bus) g_object_unref(bus);
  }
};

// Ignores every signal argument: any matching signal only means the lock state may have changed.
void on_lock_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer data) {
  static_cast<LockWatch*>(data)->changed();
}

class SecretServiceKeychain : public Keychain {
 public:
  std::expected<std::string, KeychainError> get(std::string_view service, std::string_view account,
                                                Prompt prompt) override {
    // get, set and remove all hold mu_, so only one libsecret sync call runs at a time. The
    // std::string copies give NUL-terminated text, which string_view does not promise.
    std::lock_guard lock(mu_);
    std::string svc(service), acct(account);
    GError* error = nullptr;
    GHashTable* attributes = secret_attributes_build(schema(), "service", svc.c_str(), "account", acct.c_str(), nullptr);
    // Looked for without unlocking (secrets come only with unlocked items):
    // whether a prompt may open is decided here, not by the lookup.
    GList* items = secret_service_search_sync(
        nullptr, schema(), attributes, static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
        nullptr, &error);
    g_hash_table_unref(attributes);
    // error is checked before the list is used, and store_error frees it.
    if (error) return std::unexpected(store_error(error, "Secret Service lookup failed"));
    // The owner is created before the empty check, so the list is freed on every return from here
    // on.
    Items found(items);
    // An empty result is NotFound.
    if (!items) return std::unexpected(KeychainError{KeychainError::Kind::NotFound, "no matching item in the Secret Service"});
    for (GList* i = items; i; i = i->next) {
      auto* item = SECRET_ITEM(i->data);
      // Locked items are skipped; the first unlocked item whose secret was loaded wins.
      if (secret_item_get_locked(item)) continue;
      if (SecretValue* value = secret_item_get_secret(item)) return text_of(value);
    }
    // Every match is locked, so without permission to prompt the answer is Locked.
    if (prompt == Prompt::Never) return std::unexpected(KeychainError{KeychainError::Kind::Locked, "the item is locked"});

    GList* unlocked = nullptr;
    (void)secret_service_unlock_sync(nullptr, items, nullptr, &unlocked, &error);
    Items opened(unlocked);
    if (error) return std::unexpected(store_error(error, "Secret Service unlock failed"));
    // Nothing unlocked: the prompt was dismissed.
    if (!unlocked) return std::unexpected(KeychainError{KeychainError::Kind::Locked, "the unlock was dismissed"});
    // Only the first unlocked item is read. Its secret is loaded explicitly, since the search
    // loaded secrets only for items that were already unlocked.
    auto* item = SECRET_ITEM(unlocked->data);
    if (!secret_item_load_secret_sync(item, nullptr, &error) || error)
      return std::unexpected(store_error(error, "Secret Service lookup failed"));
    SecretValue* value = secret_item_get_secret(item);
    // An item whose secret still cannot be read is reported as Locked.
    if (!value) return std::unexpected(KeychainError{KeychainError::Kind::Locked, "the item is locked"});
    return text_of(value);
  }

  std::expected<void, KeychainError> set(std::string_view service, std::string_view account,
                                         std::string_view secret) override {
    std::lock_guard lock(mu_);
    // value is overwritten once the store call returns, whether or not it succeeded.
    std::string svc(service), acct(account), value(secret);
    std::string label = std::string(build::kApplicationId) + " (" + acct + ")";
    GError* error = nullptr;
    // Stores into the default collection under the label "<application id> (<account>)". The
    // attributes are name-value pairs ended by nullptr.
    gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                                             nullptr, &error, "service", svc.c_str(), "account", acct.c_str(), nullptr);
    std::fill(value.begin(), value.end(), '\0');
    if (!ok || error) return std::unexpected(store_error(error, "Secret Service refused the item"));
    return {};
  }

  std::expected<void, KeychainError> remove(std::string_view service, std::string_view account) override {
    std::lock_guard lock(mu_);
    std::string svc(service), acct(account);
    GError* error = nullptr;
    // A false result without an error means no item was deleted.
    gboolean removed =
        secret_password_clear_sync(schema(), nullptr, &error, "service", svc.c_str(), "account", acct.c_str(), nullptr);
    if (error) return std::unexpected(store_error(error, "Secret Service delete failed"));
    if (!removed) {
      // Nothing deleted is not nothing there: a locked item is left alone
      // without an error. Looked for without unlocking, so no prompt opens.
      GList* found = secret_password_search_sync(schema(), SECRET_SEARCH_ALL, nullptr, &error, "service", svc.c_str(),
                                                 "account", acct.c_str(), nullptr);
      // With no error, any remaining match is an item that could not be deleted and gives Store;
      // no match gives NotFound.
      const bool still_there = found != nullptr;
      g_list_free_full(found, g_object_unref);
      if (error) return std::unexpected(store_error(error, "Secret Service delete failed"));
      if (still_there) return std::unexpected(KeychainError{KeychainError::Kind::Store, "the item is locked"});
      return std::unexpected(KeychainError{KeychainError::Kind::NotFound, "no matching item in the Secret Service"});
    }
    return {};
  }

  // Takes no lock, because it only subscribes to bus signals and calls no libsecret function.
  std::shared_ptr<void> watch_locks(std::function<void()> changed) override {
    GError* error = nullptr;
    // Without a session bus, no watch is set up and null is returned.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
      if (error) g_error_free(error);
      return nullptr;
    }
    auto watch = std::make_shared<LockWatch>();
    watch->bus = bus;
    watch->changed = std::move(changed);
    // A collection that locks or unlocks says so in both ways (its Locked
    // property, and the service's CollectionChanged); either is enough.
    watch->ids.push_back(g_dbus_connection_signal_subscribe(bus, "org.freedesktop.secrets",
                                                            "org.freedesktop.Secret.Service", "CollectionChanged",
                                                            nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_lock_signal,
                                                            watch.get(), nullptr));
    // The arg0 filter keeps only PropertiesChanged signals whose first argument, the changed
    // interface, is the collection interface.
    watch->ids.push_back(g_dbus_connection_signal_subscribe(
        bus, "org.freedesktop.secrets", "org.freedesktop.DBus.Properties", "PropertiesChanged", nullptr,
        "org.freedesktop.Secret.Collection", G_DBUS_SIGNAL_FLAGS_NONE, on_lock_signal, watch.get(), nullptr));
    // Both subscriptions point at watch, so they last until the last reference to the returned
    // handle is dropped.
    return watch;
  }

 private:
  // libsecret's sync calls each run a private loop; one at a time keeps them simple.
  std::mutex mu_;
};

// g_mu guards g_override, which replaces the Secret Service keychain while it is set.
std::mutex g_mu;
std::shared_ptr<Keychain> g_override;

}  // namespace

std::shared_ptr<Keychain> make_secret_service_keychain() { return std::make_shared<SecretServiceKeychain>(); }

std::shared_ptr<Keychain> token_keychain() {
  std::lock_guard lock(g_mu);
  if (g_override) return g_override;
  // Created on the first call that finds no override, then shared by every later caller.
  static std::shared_ptr<Keychain> real = make_secret_service_keychain();
  return real;
}

// Passing null clears the override, so the next token_keychain() call returns the Secret Service
// keychain again.
void set_token_keychain(std::shared_ptr<Keychain> keychain) {
  std::lock_guard lock(g_mu);
  g_override = std::move(keychain);
}

}  // namespace corvane::platform

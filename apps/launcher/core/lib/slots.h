// A bound on how many calls of one kind run at once: a call takes a slot or is
// turned away at once, never queued, and gives the slot back when it ends.
#pragma once
#include <cstddef>
#include <mutex>
#include <optional>

namespace corvane {

class Slots {
 public:
  explicit Slots(std::size_t limit) : limit_(limit) {}
  Slots(const Slots&) = delete;
  Slots& operator=(const Slots&) = delete;

  // Held while the call runs; the slot is free again when it is destroyed.
  class Held {
   public:
    explicit Held(Slots& slots) : slots_(&slots) {}
    Held(Held&& other) noexcept : slots_(other.slots_) { other.slots_ = nullptr; }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    Held& operator=(Held&&) = delete;
    ~Held() {
      if (slots_ == nullptr) return;
      std::lock_guard lock(slots_->mu_);
      --slots_->taken_;
    }

   private:
    Slots* slots_;
  };

  // A slot, or nullopt while all of them are taken.
  std::optional<Held> try_take() {
    std::lock_guard lock(mu_);
    if (taken_ >= limit_) return std::nullopt;
    ++taken_;
    return std::optional<Held>(std::in_place, *this);
  }

  std::size_t limit() const { return limit_; }

 private:
  const std::size_t limit_;
  std::mutex mu_;
  std::size_t taken_ = 0;
};

}  // namespace corvane

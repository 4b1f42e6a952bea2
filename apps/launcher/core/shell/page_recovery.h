// What the window does when its web process dies: the page is loaded again
// (the native side — session, Bridges, tray — lives in this process and is
// untouched), unless it has died too often in a short time, in which case the
// shell stops reloading and tells the user instead of looping. A later request
// to show the window (a second launch, the tray) starts afresh.
#pragma once
#include <chrono>
#include <cstddef>
#include <deque>

namespace corvane::shell {

class PageRecovery {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Action { Reload, GiveUp };

  // More than `max_reloads` deaths within `window` give up.
  explicit PageRecovery(std::size_t max_reloads = 3, Clock::duration window = std::chrono::minutes(1))
      : max_reloads_(max_reloads), window_(window) {}

  Action web_process_died(Clock::time_point now) {
    while (!deaths_.empty() && now - deaths_.front() >= window_) deaths_.pop_front();
    deaths_.push_back(now);
    given_up_ = deaths_.size() > max_reloads_;
    return given_up_ ? Action::GiveUp : Action::Reload;
  }

  // True once the shell gave up; the window then holds no live page.
  bool given_up() const { return given_up_; }

  // The user asked for the window again: forget the past deaths. True when
  // the page must be loaded again because the shell had given up.
  bool revive() {
    const bool dead = given_up_;
    given_up_ = false;
    deaths_.clear();
    return dead;
  }

 private:
  std::size_t max_reloads_;
  Clock::duration window_;
  std::deque<Clock::time_point> deaths_;
  bool given_up_ = false;
};

}  // namespace corvane::shell

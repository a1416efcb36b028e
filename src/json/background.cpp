#include "json/background.hpp"

#include <system_error>

namespace zol {

BackgroundJSONCheck::~BackgroundJSONCheck() { stop(); }

void BackgroundJSONCheck::advance(std::string_view text) {
  if (!started_) {
    if (unavailable_ || text.size() < threadFrom_) {
      check_.advance(text);
      return;
    }
    {
      // Given before the thread starts, so that it has work at once.
      const std::lock_guard lock(mutex_);
      text_ = text;
    }
    try {
      thread_ = std::thread([this] { work(); });
      started_ = true;
    } catch (const std::system_error&) {
      // No thread to be had (a limit on threads or memory): the test goes on here.
      unavailable_ = true;
      check_.advance(text);
    }
    return;
  }
  const std::lock_guard lock(mutex_);
  text_ = text;
  if (waiting_ && text.size() - takenAt_ >= kWakeEvery) more_.notify_one();
}

void BackgroundJSONCheck::release() {
  if (!started_) return;
  std::unique_lock lock(mutex_);
  text_ = {};
  idle_.wait(lock, [this] { return !reading_; });
}

bool BackgroundJSONCheck::finish(std::string_view text) {
  stop();
  // What the thread tested stands; the rest is tested here.
  return check_.finish(text);
}

void BackgroundJSONCheck::stop() {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard lock(mutex_);
    ending_ = true;
  }
  more_.notify_one();
  thread_.join();
}

void BackgroundJSONCheck::work() {
  std::size_t tested = 0;  // the size of the text at the thread's last test
  std::unique_lock lock(mutex_);
  for (;;) {
    waiting_ = true;
    // After release the text is empty until more arrives, and so never larger than what was
    // tested: the thread waits for the text's new place.
    more_.wait(lock, [&] { return ending_ || text_.size() > tested; });
    waiting_ = false;
    if (ending_) return;
    const std::string_view text = text_;
    takenAt_ = text.size();
    reading_ = true;
    lock.unlock();
    check_.advance(text);
    tested = text.size();
    lock.lock();
    reading_ = false;
    idle_.notify_all();
  }
}

}  // namespace zol

// The validity test of a large answer taken on a thread of its own while the answer arrives: on a
// machine with a second processor core the test then costs the transfer nothing, and after the
// last byte only the rest of the last token is left to test.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "json/reindent.hpp"

namespace zol {

// JSONCheck's answers, tested on a second thread once the text is large enough to be worth one.
// advance, release and finish are called from one thread, the one the text arrives on.
class BackgroundJSONCheck {
 public:
  // Below this size a text is tested on the caller's thread: starting a thread costs more than
  // testing a smaller text.
  static constexpr std::size_t kThreadFrom = std::size_t{1} << 20;
  // A thread that waits for more text is woken once this much more has arrived (or at the end):
  // the transfer hands over each piece it reads, and waking the thread for each would cost more
  // than testing it.
  static constexpr std::size_t kWakeEvery = std::size_t{256} << 10;

  explicit BackgroundJSONCheck(std::size_t threadFrom = kThreadFrom) : threadFrom_(threadFrom) {}
  // Stops the thread, which may be testing, and waits for it.
  ~BackgroundJSONCheck();
  BackgroundJSONCheck(const BackgroundJSONCheck&) = delete;
  BackgroundJSONCheck& operator=(const BackgroundJSONCheck&) = delete;

  // More of the text has arrived: text is all of it so far. Its bytes must stay where they are,
  // unchanged, until the next call of release or finish, or the destructor: the thread reads
  // them meanwhile.
  void advance(std::string_view text);
  // The bytes of the texts given so far are about to move or to be freed: returns once the
  // thread no longer reads them. The next advance gives all of the text again, wherever it now is.
  void release();
  // Whether text, now whole, is valid JSON (what isValidJSON(text) says). Ends the thread.
  bool finish(std::string_view text);

  // Where the layout of the text may be cut (JSONCheck::splits), once finish has found it valid.
  const std::vector<LayoutSplit>& splits() const { return check_.splits(); }

  // Whether a thread was started (for tests: the answer is the same either way).
  bool threaded() const { return started_; }

 private:
  void work();
  void stop();

  JSONCheck check_;  // the caller's until a thread starts, then the thread's until it ends
  std::size_t threadFrom_;
  bool started_ = false;
  bool unavailable_ = false;  // the system refused a thread: test on the caller's thread

  std::mutex mutex_;
  std::condition_variable more_;  // the thread waits here for more text, or for the end
  std::condition_variable idle_;  // release waits here for the thread to let go of the text
  std::string_view text_;         // the text as last given; empty after release
  bool reading_ = false;          // the thread is testing a text given earlier
  bool waiting_ = false;          // the thread waits on more_
  std::size_t takenAt_ = 0;       // the text's size when the thread last took it
  bool ending_ = false;
  std::thread thread_;
};

}  // namespace zol

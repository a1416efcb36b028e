// A Transport that answers from a queue and records every hop, for tests of what is decided
// between hops and of the handlers above printJSON.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "http/http.hpp"

namespace zol::testing {

// One hop as the fake saw it (the body copied, since the request only points to it).
struct SeenHop {
  std::string method;
  std::string url;
  Headers headers;
  std::optional<std::string> body;
  std::optional<std::string> proxy;
  bool wantedBody = true;
};

class FakeTransport final : public Transport {
 public:
  // Queues an answer; once the queue is empty every hop is answered 200 "{}".
  void answer(int status, std::string body = {}, Headers headers = {}) {
    HopResult r;
    r.outcome = HopResult::Outcome::answered;
    r.status = status;
    r.body = Buffer(body);
    r.headers = std::move(headers);
    queue.push_back(std::move(r));
  }
  void fail(HopResult::Outcome outcome, std::string cause, bool timedOut = false) {
    HopResult r;
    r.outcome = outcome;
    r.cause = std::move(cause);
    r.timedOut = timedOut;
    queue.push_back(std::move(r));
  }

  HopResult roundTrip(const HopRequest& request) override {
    HopResult r;
    if (queue.empty()) {
      r.outcome = HopResult::Outcome::answered;
      r.status = 200;
      r.body = Buffer("{}");
    } else {
      r = std::move(queue.front());
      queue.pop_front();
    }
    SeenHop seen{request.method,
                 request.url.toString(),
                 request.headers,
                 request.body ? std::optional<std::string>(*request.body) : std::nullopt,
                 request.proxy ? std::optional<std::string>(request.proxy->toString()) : std::nullopt,
                 true};
    if (r.outcome == HopResult::Outcome::answered && request.wantBody) {
      seen.wantedBody = request.wantBody(r.status, r.headers);
      if (!seen.wantedBody) r.body.clear();
    }
    r.body.truncate(request.maxBodyBytes);
    hops.push_back(std::move(seen));
    return r;
  }

  std::deque<HopResult> queue;
  std::vector<SeenHop> hops;
};

}  // namespace zol::testing

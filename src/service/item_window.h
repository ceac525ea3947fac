// Items written to Grafana several at once (`concurrency`), each by one
// request or by a few in sequence (a POST, and when the object exists a GET
// and a PUT), with the lines of one item at a time.
//
// An Item is a record with:
//   std::string label;                    // "dashboard T", as an interrupt names it
//   const ItemRequest& toSend() const;    // the request it sends next
//   bool meets(const Item& other) const;  // the two could meet on the server
//   bool answered(api::Outcome outcome);  // takes the outcome of `request`;
//                                         // true when it set the next one
//   void reportBefore() const;            // the lines one at a time writes before sending
//   void report();                        // the lines of its outcome; counts it
#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>
#include <string>
#include <utility>

#include "platform/http_client.h"
#include "service/api/grafana.h"
#include "service/tally.h"

namespace service {

struct ItemRequest {
  api::Endpoint endpoint;
  std::string body;
};

// One item alone, its requests one after another, once its reportBefore()
// lines are written; false when the run was interrupted meanwhile (the
// item then writes no line of its outcome).
template <typename Item>
bool sendAlone(const Grafana& grafana, RunTally& tally, Item& item) {
  tally.sending(item.label);
  while (item.answered(grafana.send(item.toSend().endpoint, item.toSend().body))) {
  }
  if (tally.interrupted()) return false;
  item.report();
  return true;
}

// Items added in order, with at most `width` requests under way and at
// most twice as many items held (a slow answer does not hold the other
// connections idle). Lines come in the order the items were added, as one
// item at a time writes them, and an item that meets one still held waits
// for it, so each lands as it would one after the other. The follow-up
// request of an item is started once its answer is taken, behind those
// started before it.
template <typename Item>
class ItemWindow {
 public:
  ItemWindow(const Grafana& grafana, RunTally& tally, std::size_t width)
      : grafana_(grafana), tally_(tally), width_(width), window_(grafana.client(), width) {}

  // Sends the item's first request; false when the run stopped. After
  // refused credentials nothing more is started, and the items already
  // under way are taken and write their lines: the server got them.
  bool add(Item item) {
    while (!held_.empty() && (meetsHeld(item) || held_.size() >= 2 * width_)) {
      if (!takeOne()) return false;
    }
    if (tally_.stopped()) {
      drain();
      return false;
    }
    tally_.sendingAlso(item.label);
    held_.push_back({std::move(item), false});  // a deque keeps each body where the window points
    start(held_.back());
    return true;
  }

  // Waits for every item held and writes its lines; false when the run
  // stopped. An item that sends nothing writes its lines after this, so
  // that they keep their place.
  bool drain() {
    while (!held_.empty()) {
      if (!takeOne()) return false;
    }
    return !tally_.stopped();
  }

 private:
  struct Held {
    Item item;
    bool done = false;
  };

  bool meetsHeld(const Item& item) const {
    return std::any_of(held_.begin(), held_.end(),
                       [&](const Held& h) { return item.meets(h.item); });
  }

  void start(Held& held) {
    started_.push_back(&held);
    window_.start(grafana_.request(held.item.toSend().endpoint, held.item.toSend().body));
  }

  // Takes the oldest answer, starts its item's next request or marks the
  // item done, then writes the lines of the done items at the front; false
  // when the run was interrupted.
  bool takeOne() {
    Held& held = *started_.front();
    started_.pop_front();
    api::Outcome outcome = grafana_.received(held.item.toSend().endpoint, window_.next());
    if (tally_.interrupted()) return false;
    while (held.item.answered(std::move(outcome))) {
      if (!grafanaRefusedCredentials()) {
        start(held);
        reportDone();
        return true;
      }
      // Nothing more is sent after a 401: send() fails it at once.
      outcome = grafana_.send(held.item.toSend().endpoint, held.item.toSend().body);
    }
    held.done = true;
    reportDone();
    return true;
  }

  void reportDone() {
    while (!held_.empty() && held_.front().done) {
      held_.front().item.reportBefore();
      held_.front().item.report();
      held_.pop_front();
    }
  }

  const Grafana& grafana_;
  RunTally& tally_;
  std::size_t width_;
  http::Window window_;
  std::deque<Held> held_;      // in the order added
  std::deque<Held*> started_;  // the item of each request started, as the window hands them back
};

}  // namespace service

#include "service/api/read_in_order.h"

#include <utility>

#include "platform/http_client.h"
#include "platform/interrupt.h"

namespace service {

void readInOrder(const Grafana& grafana, std::size_t width,
                 const std::vector<api::Endpoint>& endpoints,
                 const std::function<bool(std::size_t, api::Outcome)>& take) {
  if (width <= 1) {
    for (std::size_t i = 0; i < endpoints.size(); ++i) {
      if (!take(i, grafana.send(endpoints[i]))) return;
    }
    return;
  }
  // Each request points at the credentials and token that `grafana` holds;
  // it outlives the window.
  http::Window window(grafana.client(), width);
  const std::size_t ahead = 2 * window.width();
  std::size_t started = 0;
  for (std::size_t i = 0; i < endpoints.size(); ++i) {
    for (; started < endpoints.size() && window.pending() < ahead; ++started) {
      window.start(grafana.request(endpoints[started]));
    }
    api::Outcome outcome = grafana.received(endpoints[i], window.next());
    // An abandoned request is no failure of its item: the run stops, and
    // the window abandons the others.
    if (interrupt::Received() != 0) return;
    if (!take(i, std::move(outcome))) return;
  }
}

}  // namespace service

#include "service/api/read_in_order.h"

#include <utility>

#include "platform/http_client.h"
#include "platform/interrupt.h"

namespace service {

void readInOrder(const Grafana& grafana, std::size_t width, std::size_t count,
                 const std::function<api::Endpoint(std::size_t)>& endpointOf,
                 const std::function<bool(std::size_t, api::Outcome)>& take) {
  if (width <= 1) {
    for (std::size_t i = 0; i < count; ++i) {
      if (!take(i, grafana.send(endpointOf(i)))) return;
    }
    return;
  }
  // Each request points at the credentials and token that `grafana` holds;
  // it outlives the window.
  http::Window window(grafana.client(), width);
  const std::size_t ahead = 2 * window.width();
  std::size_t started = 0;
  for (std::size_t i = 0; i < count; ++i) {
    for (; started < count && window.pending() < ahead; ++started) {
      window.start(grafana.request(endpointOf(started)));
    }
    api::Outcome outcome = grafana.received(endpointOf(i), window.next());
    // An abandoned request is no failure of its item: the run stops, and
    // the window abandons the others.
    if (interrupt::Received() != 0) return;
    if (!take(i, std::move(outcome))) return;
  }
}

void readInOrder(const Grafana& grafana, std::size_t width,
                 const std::vector<api::Endpoint>& endpoints,
                 const std::function<bool(std::size_t, api::Outcome)>& take) {
  readInOrder(
      grafana, width, endpoints.size(), [&](std::size_t i) { return endpoints[i]; }, take);
}

}  // namespace service

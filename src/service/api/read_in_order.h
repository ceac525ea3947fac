// GETs whose answers are taken in the order they were asked for, one at a
// time or several under way at once. Defined in read_in_order.cpp.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "service/api/grafana.h"

namespace service {

// Sends a GET to each of `endpoints` and hands each outcome to `take` (with
// its index) in the order of `endpoints`, whatever order the answers come
// in. With `width` 1 each is sent as Grafana::send sends it, once the one
// before it is taken; with more, through an http::Window of `width`, at
// most twice the width started ahead of the one taken: a slow answer does
// not hold the other connections idle, and at most that many answers are
// held. `take` returns false to stop. Under a window, an interrupted run
// stops before the abandoned request is taken.
void readInOrder(const Grafana& grafana, std::size_t width,
                 const std::vector<api::Endpoint>& endpoints,
                 const std::function<bool(std::size_t, api::Outcome)>& take);

// The same for `count` GETs, the i-th to `endpointOf(i)`, made when it is
// sent: a long list need not be held as endpoints.
void readInOrder(const Grafana& grafana, std::size_t width, std::size_t count,
                 const std::function<api::Endpoint(std::size_t)>& endpointOf,
                 const std::function<bool(std::size_t, api::Outcome)>& take);

}  // namespace service

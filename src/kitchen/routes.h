// The HTTP face of the kitchen module.
#pragma once
#include <string_view>

#include "http/router.h"
#include "kitchen/display.h"
#include "kitchen/kitchen.h"

namespace tillhop::kitchen {

// GET /pos/v1/kitchen/stations (signed in); POST, PUT …/{id} and DELETE …/{id} behind the
// manager gate.
void Register(http::Router& router, Service& svc, http::Gate manager);

// The kitchen screens (any signed-in staff; a wall tablet signs in as a cashier):
//   GET  /pos/v1/kitchen/display?station={id}         the board a screen starts from
//   GET  /pos/v1/kitchen/display/events?station={id}  the event stream after Last-Event-ID
//                                                       (or ?after=N on the first connect)
//   POST /pos/v1/kitchen/tickets/{id}/bump             {"line": n} or {} for the whole ticket
//   POST /pos/v1/kitchen/tickets/{id}/recall
//   GET  /pos/v1/kitchen/outputs                        where each station's tickets go
//   PUT  /pos/v1/kitchen/outputs/{id}                   {"output": "print"|"screen"|"both"}
//   (manager)
// Station 0 is the settings printer's kitchen of a shop without stations. `minutes` gives the
// shop's amber and red minutes.
struct DisplayMinutes {
  int64_t warn = 8;
  int64_t late = 15;
};
// The minutes as the settings hold them: each a positive whole number or its default, and red
// never before amber.
DisplayMinutes ParseDisplayMinutes(std::string_view warn, std::string_view late);
void RegisterDisplay(http::Router& router, Display& display, Service& stations, http::Gate manager,
                     std::function<DisplayMinutes()> minutes);

}  // namespace tillhop::kitchen

// Sending a paid sale to the kitchen: one ticket per active station with something to make,
// printed, shown on the station's screen or both, as the screens' outputs say; while no station
// exists, the one kitchen printer of the settings with its category list. It runs after the
// sale's commit, so failures are logged and never returned.
#pragma once
#include <string>

#include "escpos/escpos.h"
#include "order/order.h"

namespace tillhop {
class Logger;
namespace catalog {
class Service;
}
namespace print {
class Service;
}
}  // namespace tillhop

namespace tillhop::kitchen {

class Display;
class Service;

// What the shop's settings say about the kitchen, read for each sale.
struct Defaults {
  std::string printer;     // the kitchen printer used while no station exists; "" for none
  std::string categories;  // its categories, comma-separated; "" for everything
  escpos::Paper paper;     // the shop's roll, also for stations that name none
};

struct DispatchDeps {
  Service& stations;
  print::Service& prints;
  catalog::Service& products;  // categories of lines read back without one
  Logger& log;
  Display* screens = nullptr;  // the kitchen screens; none without
};

class Dispatcher {
 public:
  explicit Dispatcher(DispatchDeps deps) : d_(deps) {}

  // Queues the order's kitchen tickets and screen tickets; true when at least one ticket was
  // queued for printing.
  bool Dispatch(const order::Order& o, const Defaults& shop);

 private:
  DispatchDeps d_;
};

}  // namespace tillhop::kitchen

// The report routes, all behind the manager gate: the daily, monthly and cost figures as JSON
// (amounts in yuan) and the daily and monthly figures as CSV downloads.
#pragma once
#include <string>
#include <string_view>

#include "http/request.h"
#include "http/router.h"
#include "report/report.h"
#include "util/clock.h"

namespace tillhop::report {

// The CSV files: UTF-8 with a byte-order mark, LF line ends, amounts with two decimals.
std::string DailyCSV(const report::Daily& r);
std::string MonthlyCSV(const report::Daily& r);
// Text safe inside a header's file name: every character outside 0-9A-Za-z- becomes "_".
std::string FileNamePart(std::string_view text);

// `clock` gives the default date and month.
void Register(http::Router& router, Service& svc, http::Gate manager, Clock clock);

}  // namespace tillhop::report

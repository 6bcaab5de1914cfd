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
// Fen as yuan with exactly two decimals and no separators: 123450 → "1234.50", -5 → "-0.05".
std::string Yuan2(int64_t minor);
// A CSV field, quoted only when it holds a comma, a quote, CR or LF.
std::string CSVField(std::string_view text);
// Text safe inside a header's file name: every character outside 0-9A-Za-z- becomes "_".
std::string FileNamePart(std::string_view text);

// `clock` gives the default date and month.
void Register(http::Router& router, Service& svc, http::Gate manager, Clock clock);

}  // namespace tillhop::report

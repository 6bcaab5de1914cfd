// The product CSV reader and its row checks. A file it reads writes back (with the export's
// quoting) to the same records, and a price exported in yuan reads back to the same fen.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

#include "catalog/csv.h"
#include "check.h"
#include "util/csv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tillhop::catalog;
  using tillhop::csvField;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  (void)ParseCSV(in);

  auto records = ReadCSVRecords(in);
  if (records) {
    std::map<std::string, int> seen;
    std::string again;
    bool plain = true;  // a lone CR, or a record of one empty field, has no written form
    for (size_t r = 0; r < records->size(); ++r) {
      const CSVRecord& rec = (*records)[r];
      if (rec.size() >= 6) (void)validateRow(rec, seen, static_cast<int>(r) + 1);
      if (rec.size() == 1 && rec[0].empty()) plain = false;
      for (size_t i = 0; i < rec.size(); ++i) {
        if (rec[i].find('\r') != std::string::npos) plain = false;
        again += (i ? "," : "") + csvField(rec[i]);
      }
      again += "\n";
    }
    if (plain) {
      auto back = ReadCSVRecords(again);
      FUZZ_CHECK(back && *back == *records, "records do not survive being written back");
    }
  }

  if (size >= 8) {
    int64_t fen = 0;
    std::memcpy(&fen, data, 8);
    fen = std::llabs(fen % 1000000000000000LL);  // up to 10^13 yuan
    auto yuan = parseYuan(CSVYuan(fen));
    FUZZ_CHECK(yuan && std::llround(*yuan * 100) == fen, "an exported price reads back changed");
  }
  return 0;
}

// Bringing products in and out in bulk. CSV: the six-column layout shops keep in a spreadsheet.
// Export writes every product (UTF-8 with a byte-order mark so spreadsheet programs open it as
// UTF-8); import only adds products, one transaction for the whole file, and reports the rows it
// could not take. Template import adds an industry template's products the same way.
#pragma once
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog.h"
#include "store/db.h"
#include "util/error.h"

namespace tillhop::catalog {

inline constexpr size_t kMaxCSVBody = 5u << 20;  // 5 MiB
inline constexpr std::string_view kCSVHeader = "名称,条码,类目,售价,成本,热销";
inline constexpr std::string_view kUTF8BOM = "\xEF\xBB\xBF";

inline constexpr std::string_view kErrCSVTooLarge = "文件过大，单次导入不超过 5MB";
inline constexpr std::string_view kErrCSVParse = "CSV 无法解析: ";
inline constexpr std::string_view kErrCSVTooShort = "CSV 至少需要表头与一行数据";
inline constexpr std::string_view kErrRowColumns =
    "列数不足：需要 名称,条码,类目,售价,成本,热销 六列";
inline constexpr std::string_view kErrRowName = "商品名不能为空";
inline constexpr std::string_view kErrRowPrice = "售价必须为大于 0 的数字";
inline constexpr std::string_view kErrRowCost = "成本必须为不小于 0 的数字";
inline constexpr std::string_view kErrRowHot = "热销只能填 是/否";

// A data row that passed the row checks. Line counts the header as 1.
struct CSVRow {
  int Line = 0;
  std::string Name;
  std::string Barcode;
  std::string Category;
  double Price = 0;  // yuan
  double Cost = 0;   // yuan
  bool Hot = false;
};

struct RowError {
  int Line = 0;
  std::string Message;
};

// A product handed to the template import; money in fen.
struct ImportItem {
  std::string Name;
  std::string Category;
  std::string Barcode;
  int64_t Price = 0;
  int64_t Cost = 0;
  bool Hot = false;
};

using CSVRecord = std::vector<std::string>;

// Strict CSV reading: comma separator, fields optionally in double quotes with doubled quotes
// inside, a quote in an unquoted field is an error, LF or CRLF line ends, blank lines skipped,
// and every record as wide as the first. The error is the reader's own text.
std::expected<std::vector<CSVRecord>, std::string> ReadCSVRecords(std::string_view data);

// Fen as yuan in the shortest plain decimal that reads back to the same value (13, 12.5, 0.01).
std::string CSVYuan(int64_t fen);
// Truth words: 1/yes/true/是 and ""/0/no/false/否 (ASCII letters in any case); nullopt otherwise.
std::optional<bool> parseBool(std::string_view cell);
// A decimal number of yuan; nullopt when unreadable, not finite or too large for fen.
std::optional<double> parseYuan(std::string_view cell);

// Checks one record (at least six fields). `seen` holds the barcodes of earlier valid rows with
// their lines; a valid row's barcode is added. The error is the row's message.
std::expected<CSVRow, std::string> validateRow(const CSVRecord& record,
                                               std::map<std::string, int>& seen, int line);

struct ParsedCSV {
  std::vector<CSVRow> rows;
  std::vector<RowError> errors;
};
// Whole-file checks (parse, at least header and one row), then every data row.
Result<ParsedCSV> ParseCSV(std::string_view data);

struct CSVImport {
  int64_t imported = 0;
  std::vector<RowError> errors;
};
// Adds the rows in file order in one transaction, each after every product there is; rows whose
// barcode is taken are reported. A database error imports nothing.
Result<CSVImport> ImportCSV(store::Db& db, const std::vector<CSVRow>& rows);

// The export file: byte-order mark, header, one line per product (kind, components, active flag,
// sort and picture are not exported).
std::string ExportCSV(const std::vector<Product>& products);

struct TemplateImport {
  int64_t imported = 0;
  bool replaced_seeds = false;
};
// Adds a template's products (source "template", sort by position) where their barcodes are
// free. When the shop has no product of its own yet, the demo products are removed first.
Result<TemplateImport> ImportTemplate(store::Db& db, const std::vector<ImportItem>& items);

}  // namespace tillhop::catalog

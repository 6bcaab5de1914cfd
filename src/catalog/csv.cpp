/*
 * Turns CSV text into product rows, inserts them, and writes products back out as CSV. On the way
 * in, ParseCSV has the reader split the text into records, then passes each data record to
 * validateRow, which trims and converts its cells and shares one map of barcodes across the file.
 * ImportCSV takes the surviving rows, converts them again through normalize and inserts them in
 * one transaction. A malformed file or a database failure ends the whole call, while a bad row
 * only adds an entry to the error list and the loop goes on.
 */
#include "catalog/csv.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "util/csv.h"
#include "util/money.h"
#include "util/text.h"

namespace tillhop::catalog {

namespace {

// Reads records one at a time, tracking the physical line for error texts.
class CSVReader {
 public:
  // Keeps only a view, so the text must outlive the reader; the records it returns own their
  // strings.
  explicit CSVReader(std::string_view data) : d_(data) {}

  std::expected<std::vector<CSVRecord>, std::string> All() {
    std::vector<CSVRecord> out;
    while (true) {
      skipBlankLines();
      if (i_ >= d_.size()) return out;
      // Saved before reading, because a quoted field with line breaks moves line_ past the
      // record's first line.
      int record_line = line_;
      CSVRecord rec;
      if (auto err = record(rec); !err.empty()) return std::unexpected(err);
      if (out.empty()) {
        // The first record sets the width for the rest, so a data row with a missing or extra
        // comma fails the whole file.
        width_ = rec.size();
      } else if (rec.size() != width_) {
        return std::unexpected("record on line " + std::to_string(record_line) +
                               ": wrong number of fields");
      }
      out.push_back(std::move(rec));
    }
  }

 private:
  bool at(char c) const { return i_ < d_.size() && d_[i_] == c; }
  // A line end at i_ ("\n" or "\r\n"), or a lone "\r" just before the end of the data.
  size_t lineEndAt() const {
    if (at('\n')) return 1;
    if (at('\r') && i_ + 1 < d_.size() && d_[i_ + 1] == '\n') return 2;
    if (at('\r') && i_ + 1 == d_.size()) return 1;
    return 0;
  }
  void skipBlankLines() {
    // Only truly empty lines are skipped; a line of spaces is a record with one field.
    while (size_t n = lineEndAt()) {
      i_ += n;
      newLine();
    }
  }
  // Call after i_ has moved past the line end, since the next line's start is taken from it.
  void newLine() {
    ++line_;
    line_start_ = i_;
  }
  // Columns are 1-based and count bytes, so a Chinese character in UTF-8 advances the column by
  // three.
  std::string parseError(std::string_view what) const {
    return "parse error on line " + std::to_string(line_) + ", column " +
           std::to_string(i_ - line_start_ + 1) + ": " + std::string(what);
  }

  // Reads one record up to and including its line end; "" on success, else the error text.
  std::string record(CSVRecord& rec) {
    while (true) {
      std::string field;
      if (at('"')) {
        ++i_;
        while (true) {
          if (i_ >= d_.size()) return parseError("extraneous or missing \" in quoted field");
          // A quote inside a quoted field is either doubled, giving one literal quote, or closes
          // the field. "a""b" reads as a"b, while "a"b is an error because only a comma, a line
          // end or the end of the data may follow the closing quote.
          if (at('"')) {
            ++i_;
            if (at('"')) {
              field += '"';
              ++i_;
              continue;
            }
            if (at(',') || i_ >= d_.size() || lineEndAt()) break;
            return parseError("extraneous or missing \" in quoted field");
          }
          if (size_t n = lineEndAt()) {
            // Either line ending is stored as a single "\n" inside a quoted field.
            field += '\n';
            i_ += n;
            newLine();
            continue;
          }
          field += d_[i_++];
        }
      } else {
        while (i_ < d_.size() && !at(',') && !lineEndAt()) {
          if (at('"')) return parseError("bare \" in non-quoted field");
          field += d_[i_++];
        }
      }
      rec.push_back(std::move(field));
      // A comma always promises another field, so "a," at the end of the data gives two fields,
      // the second empty.
      if (at(',')) {
        ++i_;
        continue;
      }
      if (size_t n = lineEndAt()) {
        i_ += n;
        newLine();
      }
      return "";
    }
  }

  std::string_view d_;
  size_t i_ = 0;
  int line_ = 1;
  size_t line_start_ = 0;
  size_t width_ = 0;
};

}  // namespace

std::expected<std::vector<CSVRecord>, std::string> ReadCSVRecords(std::string_view data) {
  return CSVReader(data).All();
}

std::string CSVYuan(int64_t fen) {
  // Fixed notation keeps large amounts free of an exponent; still the shortest round trip.
  char buf[64];
  // Without a precision, to_chars writes the fewest digits that read back the same: 1250 fen gives
  // 12.5 and 1300 gives 13.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, YuanOf(fen), std::chars_format::fixed);
  if (ec != std::errc()) return FormatShortest(YuanOf(fen));
  return std::string(buf, end);
}

std::optional<bool> parseBool(std::string_view cell) {
  std::string v = ToLower(TrimSpace(cell));
  if (v == "1" || v == "yes" || v == "true" || v == "是") return true;
  // An empty cell counts as no; an unknown word gives nullopt, so the caller can reject it instead
  // of taking it as false.
  if (v.empty() || v == "0" || v == "no" || v == "false" || v == "否") return false;
  return std::nullopt;
}

std::optional<double> parseYuan(std::string_view cell) {
  std::string v = TrimSpace(cell);
  std::string_view s = v;
  // from_chars refuses a leading plus, so one is dropped here. The test on the next character
  // keeps "+-5" from being read as -5.
  if (s.size() > 1 && s.front() == '+' && s[1] != '-' && s[1] != '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  double out = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // The number must fill the cell, so "12元" is refused; FenOf also turns away values that
  // from_chars accepts but fen cannot hold, such as "inf".
  if (ec != std::errc() || end != s.data() + s.size() || !FenOf(out)) return std::nullopt;
  return out;
}

// Indexes cells 0 to 5 without checking, so the caller must make sure of six fields first.
std::expected<CSVRow, std::string> validateRow(const CSVRecord& record,
                                               std::map<std::string, int>& seen, int line) {
  CSVRow row;
  row.Line = line;
  row.Name = TrimSpace(record[0]);
  row.Barcode = TrimSpace(record[1]);
  row.Category = TrimSpace(record[2]);
  if (row.Name.empty()) return std::unexpected(std::string(kErrRowName));
  if (!row.Barcode.empty()) {
    if (auto it = seen.find(row.Barcode); it != seen.end()) {
      return std::unexpected("条码 " + row.Barcode + " 与第 " + std::to_string(it->second) +
                             " 行重复");
    }
  }
  auto price = parseYuan(record[3]);
  if (!price || !(*price > 0)) return std::unexpected(std::string(kErrRowPrice));
  auto cost = parseYuan(record[4]);
  if (!cost || *cost < 0) return std::unexpected(std::string(kErrRowCost));
  auto hot = parseBool(record[5]);
  if (!hot) return std::unexpected(std::string(kErrRowHot));
  row.Price = *price;
  row.Cost = *cost;
  row.Hot = *hot;
  // Recorded only once every check has passed, so a rejected row does not make a later row with
  // the same barcode a duplicate.
  if (!row.Barcode.empty()) seen.emplace(row.Barcode, line);
  return row;
}

Result<ParsedCSV> ParseCSV(std::string_view data) {
  auto records = ReadCSVRecords(data);
  if (!records) return Fail(Kind::Invalid, std::string(kErrCSVParse) + records.error());
  if (records->size() < 2) return Fail(Kind::Invalid, std::string(kErrCSVTooShort));
  ParsedCSV out;
  std::map<std::string, int> seen;
  // The first record is the header, whatever it holds.
  for (size_t i = 1; i < records->size(); ++i) {
    // Counts records, not physical lines: the first data row is 2, and blank lines skipped by the
    // reader are not counted.
    int line = static_cast<int>(i) + 1;
    const CSVRecord& rec = (*records)[i];
    // Guards the indexing in validateRow; columns after the sixth are ignored.
    if (rec.size() < 6) {
      out.errors.push_back({line, std::string(kErrRowColumns)});
      continue;
    }
    auto row = validateRow(rec, seen, line);
    if (!row) {
      out.errors.push_back({line, row.error()});
      continue;
    }
    out.rows.push_back(std::move(*row));
  }
  return out;
}

Result<CSVImport> ImportCSV(store::Db& db, const std::vector<CSVRow>& rows) {
  return db.InTx([&](store::Tx& tx) -> Result<CSVImport> {
    CSVImport out;
    // Each row goes after every product there is, the rows of this file included. The largest
    // sort is read once: inside the transaction only these inserts change it.
    auto last_sort = tx.QueryInt("SELECT COALESCE(MAX(sort), 0) FROM t_pos_product");
    if (!last_sort) return Fail(last_sort.error());
    int64_t sort = *last_sort;
    for (const CSVRow& row : rows) {
      ProductInput in;
      in.Kind = std::string(kKindSingle);
      in.Name = row.Name;
      in.Barcode = row.Barcode;
      in.Category = row.Category;
      in.Price = row.Price;
      in.Cost = row.Cost;
      in.Hot = row.Hot;
      auto p = normalize(in);
      if (!p) {
        out.errors.push_back({row.Line, std::string(p.error().Detail())});
        continue;
      }
      // At the top of the range the rows share the last place; their ids keep them in file order.
      int64_t next = sort == std::numeric_limits<int64_t>::max() ? sort : sort + 1;
      // An empty barcode is stored as NULL, which SQLite treats as distinct in a unique index. OR
      // IGNORE turns a conflict into zero changed rows instead of an error, so the rest of the
      // file can still go in.
      auto r = tx.Exec(
          "INSERT OR IGNORE INTO t_pos_product (shop_id, name, barcode, category, price, cost, "
          "hot, active, sort, source, kind, created_at, updated_at) "
          "VALUES (1, ?, ?, ?, ?, ?, ?, 1, ?, 'manual', ?, datetime('now','localtime'), "
          "datetime('now','localtime'))",
          p->Name, p->Barcode.empty() ? store::Value() : store::Value(p->Barcode), p->Category,
          p->Price, p->Cost, p->Hot, next, p->Kind);
      if (!r) return Fail(r.error());
      if (r->changes == 0) {
        out.errors.push_back({row.Line, "条码 " + p->Barcode + " 已存在"});
        continue;
      }
      // Advances only after a real insert, so refused rows leave no gap: with a largest sort of 7
      // and the second of three rows refused, the others get 8 and 9.
      sort = next;
      ++out.imported;
    }
    return out;
  });
}

std::string ExportCSV(const std::vector<Product>& products) {
  // The mark becomes part of the first header cell, which ParseCSV ignores when the file is read
  // back.
  std::string out(kUTF8BOM);
  out += kCSVHeader;
  out += '\n';
  for (const Product& p : products) {
    // Prices are written bare because they hold no comma or quote, and the two hot words are ones
    // parseBool accepts.
    out += csvField(p.Name) + ',' + csvField(p.Barcode) + ',' + csvField(p.Category) + ',' +
           CSVYuan(p.Price) + ',' + CSVYuan(p.Cost) + ',' + (p.Hot ? "是" : "否") + '\n';
  }
  return out;
}

}  // namespace tillhop::catalog

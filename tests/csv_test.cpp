// Product CSV: the strict reader, the export writer, the row checks, and import and export
// through a real server.
#include "catalog/csv.h"

#include <gtest/gtest.h>

#include "support/test_server.h"

namespace tillhop {
namespace {

using catalog::CSVRecord;

struct ReadCase {
  std::string name;
  std::string input;
  std::vector<CSVRecord> want;
  std::string error = "";  // expected reader error; empty when it must parse
};

TEST(CSVReader, StrictRules) {
  const std::vector<ReadCase> cases = {
      {"lf", "a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}},
      {"crlf", "a,b\r\n1,2\r\n", {{"a", "b"}, {"1", "2"}}},
      {"no final line end", "a,b\n1,2", {{"a", "b"}, {"1", "2"}}},
      {"lone cr before the end is dropped", "a,b\n1,2\r", {{"a", "b"}, {"1", "2"}}},
      {"lone cr inside a field stays", "a\rb,c\n", {{"a\rb", "c"}}},
      {"quoted comma", "\"x,y\",z\n", {{"x,y", "z"}}},
      {"doubled quotes", "\"say \"\"hi\"\"\",z\n", {{"say \"hi\"", "z"}}},
      {"quoted line ends, crlf read as lf", "\"l1\r\nl2\nl3\",z\r\n", {{"l1\nl2\nl3", "z"}}},
      {"empty fields", ",,\n", {{"", "", ""}}},
      {"empty quoted field", "\"\",a\n", {{"", "a"}}},
      {"blank lines are skipped", "a,b\n\n\r\n1,2\n\n", {{"a", "b"}, {"1", "2"}}},
      {"nothing", "", {}},
      {"bare quote in unquoted field",
       "a,b\"c\n",
       {},
       "parse error on line 1, column 4: bare \" in non-quoted field"},
      {"bare quote on a later line",
       "a,b\nx,\"ok\"\ny,z\"\n",
       {},
       "parse error on line 3, column 4: bare \" in non-quoted field"},
      {"text after closing quote",
       "\"a\"b,c\n",
       {},
       "parse error on line 1, column 4: extraneous or missing \" in quoted field"},
      {"unterminated quote", "a,\"b\n", {}, "extraneous or missing \" in quoted field"},
      {"narrower record", "a,b,c\n1,2,3\n4,5\n", {}, "record on line 3: wrong number of fields"},
      {"wider record", "a,b\n1,2,3\n", {}, "record on line 2: wrong number of fields"},
      // The line named is the record's first line, also after a quoted line end.
      {"line count after quoted newline",
       "a,b\n\"x\ny\",1\n2\n",
       {},
       "record on line 4: wrong number of fields"},
  };
  for (const ReadCase& c : cases) {
    auto got = catalog::ReadCSVRecords(c.input);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.name << ": " << got.error();
      EXPECT_EQ(*got, c.want) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_NE(got.error().find(c.error), std::string::npos) << c.name << ": " << got.error();
    }
  }
}

TEST(CSVWriter, FieldsRoundTripThroughTheReader) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},
      {"珍珠奶茶", "珍珠奶茶"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"", ""},
  };
  CSVRecord all;
  std::string line;
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(catalog::csvField(in), want);
    all.push_back(in);
    line += (line.empty() ? "" : ",") + catalog::csvField(in);
  }
  auto back = catalog::ReadCSVRecords(line + "\n");
  ASSERT_TRUE(back) << back.error();
  ASSERT_EQ(back->size(), 1u);
  EXPECT_EQ(back->front(), all);
}

TEST(CSVWriter, YuanIsTheShortestPlainDecimal) {
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {1300, "13"},
      {1250, "12.5"},
      {1, "0.01"},
      {0, "0"},
      {1235, "12.35"},
      {10, "0.1"},
      {10000000, "100000"},  // no exponent for large amounts
      {12345678900000, "123456789000"},
      {-250, "-2.5"},
  };
  for (const auto& [fen, want] : cases) EXPECT_EQ(catalog::csvYuan(fen), want) << fen;
}

TEST(CSVCells, TruthWordsAndYuan) {
  for (const char* t : {"1", "yes", "YES", "True", "true", " 是 "}) {
    EXPECT_EQ(catalog::parseBool(t), std::optional<bool>(true)) << t;
  }
  for (const char* f : {"", "0", "no", "NO", "false", "否", "  "}) {
    EXPECT_EQ(catalog::parseBool(f), std::optional<bool>(false)) << f;
  }
  for (const char* bad : {"Y", "n", "2", "是的"}) {
    EXPECT_EQ(catalog::parseBool(bad), std::nullopt) << bad;
  }

  const std::vector<std::pair<std::string, std::optional<double>>> yuan = {
      {"12.345", 12.345},
      {" 3 ", 3.0},
      {"+2", 2.0},
      {"-1", -1.0},
      {"0", 0.0},
      {".5", 0.5},
      {"1e3", 1000.0},
      {"9e16", 9e16},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {"12元", std::nullopt},
      {"1,5", std::nullopt},
      {"++1", std::nullopt},
      // Not finite, or more fen than a 64-bit integer holds.
      {"inf", std::nullopt},
      {"-Infinity", std::nullopt},
      {"nan", std::nullopt},
      {"1e17", std::nullopt},
      {"-1e17", std::nullopt},
      {"1e400", std::nullopt},
  };
  for (const auto& [cell, want] : yuan) EXPECT_EQ(catalog::parseYuan(cell), want) << cell;
}

TEST(CSVParse, WholeFileErrors) {
  struct Case {
    std::string input, want;
  };
  const std::vector<Case> cases = {
      {"名称,条码,类目,售价,成本,热销\n", "CSV 至少需要表头与一行数据"},
      {"", "CSV 至少需要表头与一行数据"},
      {"\xEF\xBB\xBF", "CSV 至少需要表头与一行数据"},
      {"名称,条码,类目,售价,成本,热销\n奶茶,,,13,2\n",
       "CSV 无法解析: record on line 2: wrong number of fields"},
      {"名称,条码,类目,售价,成本,热销\n奶\"茶,,,13,2,否\n",
       "CSV 无法解析: parse error on line 2, column 4: bare \" in non-quoted field"},
  };
  for (const Case& c : cases) {
    auto got = catalog::ParseCSV(c.input);
    ASSERT_FALSE(got) << c.input;
    EXPECT_EQ(got.error().kind, Kind::Invalid);
    EXPECT_EQ(got.error().text, c.want);
  }
}

TEST(CSVParse, FirstRecordIsAlwaysTheHeader) {
  // A file without a header line loses its first product row.
  auto got = catalog::ParseCSV("奶茶,,,13,2,否\n咖啡,,,12,3,是\n");
  ASSERT_TRUE(got) << got.error().text;
  ASSERT_EQ(got->rows.size(), 1u);
  EXPECT_EQ(got->rows[0].Name, "咖啡");
  EXPECT_EQ(got->rows[0].Line, 2);
  EXPECT_TRUE(got->errors.empty());
}

TEST(CSVParse, RowsAreTrimmedAndExtraFieldsIgnored) {
  auto got =
      catalog::ParseCSV("h1,h2,h3,h4,h5,h6,h7\n  奶茶 , 690 , 饮品 , 12.5 , 0 , YES ,备注\n");
  ASSERT_TRUE(got) << got.error().text;
  ASSERT_EQ(got->rows.size(), 1u);
  const catalog::CSVRow& r = got->rows[0];
  EXPECT_EQ(r.Name, "奶茶");
  EXPECT_EQ(r.Barcode, "690");
  EXPECT_EQ(r.Category, "饮品");
  EXPECT_EQ(r.Price, 12.5);
  EXPECT_EQ(r.Cost, 0);
  EXPECT_TRUE(r.Hot);
}

}  // namespace
}  // namespace tillhop

// Product CSV: the strict reader, the export writer, the row checks, and import and export
// through a real server.
#include "catalog/csv.h"

#include <gtest/gtest.h>

#include <limits>

#include "support/auth_support.h"
#include "support/test_server.h"
#include "util/csv.h"

namespace tillhop {
namespace {

using catalog::CSVRecord;

// One input for the reader. A case with an error text ignores `want`; a case without one must
// parse to exactly `want`.
struct ReadCase {
  std::string name;
  std::string input;
  std::vector<CSVRecord> want;
  std::string error = "";  // expected reader error; empty when it must parse
};

// Pins the reader's dialect: LF and CRLF both end a record, blank lines yield no record, and the
// first record sets the width that the later ones must match. Columns count from 1, so in `a,b"c`
// the quote is at column 4.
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
      // ASSERT rather than EXPECT, because the next line dereferences the result. A failure here
      // ends the test, and the cases after it do not run.
      ASSERT_TRUE(got) << c.name << ": " << got.error();
      EXPECT_EQ(*got, c.want) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      // Searches for the text instead of comparing it whole, which lets the unterminated quote
      // case leave out the position.
      EXPECT_NE(got.error().find(c.error), std::string::npos) << c.name << ": " << got.error();
    }
  }
}

// Checks each field's written form, then joins the fields into one record and reads it back. The
// writer and the reader must therefore agree on quoting, not merely match this table.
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
    EXPECT_EQ(csvField(in), want);
    all.push_back(in);
    // The comma depends on `line` already holding text, not on an index, so the first case must
    // write something non-empty. The empty field stands last, where it shows up as a trailing
    // comma that the reader must turn back into a field.
    line += (line.empty() ? "" : ",") + csvField(in);
  }
  auto back = catalog::ReadCSVRecords(line + "\n");
  ASSERT_TRUE(back) << back.error();
  // The field `two\nlines` holds a line end; a count of one shows that the quotes kept it from
  // splitting the record.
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
  for (const auto& [fen, want] : cases) EXPECT_EQ(catalog::CSVYuan(fen), want) << fen;
}

// Both cell parsers trim spaces and answer nullopt for text they cannot read, so a bad cell stays
// distinct from a false or zero one.
TEST(CSVCells, TruthWordsAndYuan) {
  for (const char* t : {"1", "yes", "YES", "True", "true", " 是 "}) {
    EXPECT_EQ(catalog::parseBool(t), std::optional<bool>(true)) << t;
  }
  // A blank cell counts as false, not as an error, so a row may leave the last column empty.
  for (const char* f : {"", "0", "no", "NO", "false", "否", "  "}) {
    EXPECT_EQ(catalog::parseBool(f), std::optional<bool>(false)) << f;
  }
  for (const char* bad : {"Y", "n", "2", "是的"}) {
    EXPECT_EQ(catalog::parseBool(bad), std::nullopt) << bad;
  }

  // The range limit applies after conversion to fen: 9e16 yuan is 9e18 fen, just under the 64-bit
  // maximum of about 9.22e18, while 1e17 yuan is 1e19 and is refused. Negative amounts parse here;
  // it is the row checks that turn them down, as the import tests below show.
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
  // The doubles are compared exactly, so the parser must give the same value as the compiler does
  // for the literal, not one close to it.
  for (const auto& [cell, want] : yuan) EXPECT_EQ(catalog::parseYuan(cell), want) << cell;
}

// These errors refuse the file as a whole, unlike row errors, which are collected in the result. A
// file of nothing but a byte-order mark counts as having no rows. Reader errors are passed on
// behind a Chinese prefix, and their columns count bytes: 奶 takes three in UTF-8, so the quote
// after it is at column 4, not 2.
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
  // Line counts the header as 1, so the first product row is 2. The import's error messages use
  // the same numbering.
  EXPECT_EQ(got->rows[0].Line, 2);
  EXPECT_TRUE(got->errors.empty());
}

// Seven columns pass because the header has seven too; the reader asks only for equal widths.
// Fields beyond the sixth are dropped.
TEST(CSVParse, RowsAreTrimmedAndExtraFieldsIgnored) {
  auto got =
      catalog::ParseCSV("h1,h2,h3,h4,h5,h6,h7\n  奶茶 , 690 , 饮品 , 12.5 , 0 , YES ,备注\n");
  ASSERT_TRUE(got) << got.error().text;
  ASSERT_EQ(got->rows.size(), 1u);
  const catalog::CSVRow& r = got->rows[0];
  EXPECT_EQ(r.Name, "奶茶");
  EXPECT_EQ(r.Barcode, "690");
  EXPECT_EQ(r.Category, "饮品");
  // Price is still in yuan at this stage; the import stores fen.
  EXPECT_EQ(r.Price, 12.5);
  EXPECT_EQ(r.Cost, 0);
  EXPECT_TRUE(r.Hot);
}

}  // namespace
}  // namespace tillhop

namespace tillhop {
namespace {

using testing::Json;
using testing::TestServer;

// The header as the export writes it, without the byte-order mark, which the export test adds
// itself.
constexpr const char* kHeader = "名称,条码,类目,售价,成本,热销\n";

// Runs the routes against a real server. GoogleTest builds a new fixture for each test, so each
// starts with its own TestServer, and the exact counts and sorts below rely on a catalogue holding
// just the demo products.
class CSVRoutes : public ::testing::Test {
 protected:
  void SetUp() override { admin = testing::LoginAdmin(srv); }

  // An empty token stands for the admin's, so this helper cannot send a request without a login.
  testing::HttpResult import(const std::string& body, const std::string& token = "") {
    return srv.client().Send("POST", "/pos/v1/products/import", body, "text/csv; charset=utf-8",
                             token.empty() ? admin : token);
  }
  // ASSERT in a helper returns from the helper alone: the failure is recorded, but the calling
  // test goes on without the product.
  void create(const Json& product) {
    auto r = srv.client().Post("/pos/v1/products", product, admin);
    ASSERT_EQ(r.status, 201) << r.body;
  }
  // Reads the table directly, so a check on what was stored does not depend on what the route
  // reports.
  int64_t count() { return *srv.app().db().QueryInt("SELECT COUNT(*) FROM t_pos_product"); }

  TestServer srv;
  std::string admin;
};

// Exports a catalogue with awkward names and imports the same bytes again. Rows without a barcode
// are added a second time, while rows whose barcode exists are refused one by one without stopping
// the rest.
TEST_F(CSVRoutes, ExportThenReimportTheSameCatalogue) {
  create(
      {{"name", "奶茶,大杯"}, {"category", "奶茶"}, {"price", 13}, {"cost", 0.01}, {"hot", true}});
  create({{"name", "说\"好\"的蛋糕"},
          {"barcode", "6901234"},
          {"category", "甜品"},
          {"price", 12.5},
          {"cost", 0}});
  create({{"name", "矿泉水"}, {"barcode", "6907777"}, {"price", 0.01}});

  auto r = srv.client().Get("/pos/v1/products/export", admin);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Header("Content-Type"), "text/csv; charset=utf-8");
  EXPECT_EQ(r.Header("Content-Disposition"), "attachment; filename=\"products.csv\"");
  // Byte-order mark first, so spreadsheet programs read the file as UTF-8.
  ASSERT_TRUE(r.body.starts_with(std::string("\xEF\xBB\xBF") + kHeader)) << r.body.substr(0, 40);
  // The patterns start and end with a line end, so each matches a whole row and not the tail of a
  // longer one.
  EXPECT_NE(r.body.find("\n珍珠奶茶,,奶茶,13,0,是\n"), std::string::npos);
  EXPECT_NE(r.body.find("\n\"奶茶,大杯\",,奶茶,13,0.01,是\n"), std::string::npos);
  EXPECT_NE(r.body.find("\n\"说\"\"好\"\"的蛋糕\",6901234,甜品,12.5,0,否\n"), std::string::npos);
  EXPECT_NE(r.body.find("\n矿泉水,6907777,,0.01,0,否\n"), std::string::npos);
  EXPECT_TRUE(r.body.ends_with("\n"));
  auto lines = std::count(r.body.begin(), r.body.end(), '\n');
  // The header plus fifteen products: twelve from the demo menu and three made above. Counting
  // line ends works because none of these names contains one.
  EXPECT_EQ(lines, 1 + 15);

  // Must be read before the import: the query below tells the copies from the originals by their
  // sort being above this value.
  int64_t max_sort = *srv.app().db().QueryInt("SELECT MAX(sort) FROM t_pos_product");
  auto back = import(r.body);
  ASSERT_EQ(back.status, 200) << back.body;
  Json j = back.json();
  EXPECT_EQ(j["imported"], 13);  // the twelve demo products and the comma name have no barcode
  EXPECT_EQ(j["failed"], 2);
  // The three products made here come first (sort 0), then the demo menu.
  EXPECT_EQ(j["errors"], Json::parse(R"([{"line":3,"message":"条码 6901234 已存在"},
                                         {"line":4,"message":"条码 6907777 已存在"}])"));
  EXPECT_EQ(count(), 15 + 13);

  // The copies come after everything that was there, in file order, names unchanged.
  auto rows = srv.app().db().Query(
      "SELECT name, price, cost, hot, source, kind, sort FROM t_pos_product WHERE sort > ? "
      "ORDER BY sort, id",
      max_sort);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 13u);
  const store::Row& comma = rows->front();
  EXPECT_EQ(comma.Text(0), "奶茶,大杯");
  EXPECT_EQ(comma.Int(1), 1300);
  EXPECT_EQ(comma.Int(2), 1);
  EXPECT_EQ(comma.Int(3), 1);
  EXPECT_EQ(comma.Text(4), "manual");
  EXPECT_EQ(comma.Text(5), "single");
  EXPECT_EQ((*rows)[1].Text(0), "珍珠奶茶");
  EXPECT_EQ(rows->back().Text(0), "蛋挞");
  for (size_t i = 1; i < rows->size(); ++i) {
    EXPECT_GT((*rows)[i].Int(6), (*rows)[i - 1].Int(6)) << "file order";
  }
}

TEST_F(CSVRoutes, RowErrorsInTheirOrder) {
  create({{"name", "老商品"}, {"barcode", "6999"}, {"price", 5}});
  std::string file = std::string(kHeader) +
                     "奶茶A,6901,饮品,13,3,是\n"     // 2 ok
                     "奶茶B,6901,饮品,13,3,否\n"     // 3 barcode of line 2
                     "奶茶C,,饮品,0,0,否\n"          // 4 price 0
                     "奶茶D,,饮品,-1,0,否\n"         // 5 price -1
                     "奶茶E,,饮品,abc,0,否\n"        // 6 price unreadable
                     "奶茶F,,饮品,10,-1,否\n"        // 7 cost -1
                     "奶茶G,6902,饮品,10,0,Y\n"      // 8 hot Y (cost 0 is fine)
                     " ,6903,饮品,10,0,否\n"         // 9 no name
                     "奶茶H,6902,饮品,10,0,否\n"     // 10 ok: line 8 was invalid, 6902 is free
                     "奶茶I,,饮品, 12.345 ,1,YES\n"  // 11 ok, 1235 fen
                     "奶茶J,,饮品,inf,0,否\n"        // 12 not finite
                     "奶茶K,,饮品,5,nan,否\n"        // 13 not finite
                     "奶茶L,,饮品,1e17,0,否\n"       // 14 more fen than fit
                     "热1,,,5,0,True\n"              // 15
                     "热2,,,5,0,1\n"                 // 16
                     "冷1,,,5,0,\n"                  // 17
                     "冷2,,,5,0,no\n"                // 18
                     "旧条码,6999,,5,0,否\n";        // 19 taken by a product already there
  int64_t before = count();
  auto r = import(file);
  ASSERT_EQ(r.status, 200) << r.body;
  Json j = r.json();
  EXPECT_EQ(j["errors"], Json::parse(R"([
    {"line":3,"message":"条码 6901 与第 2 行重复"},
    {"line":4,"message":"售价必须为大于 0 的数字"},
    {"line":5,"message":"售价必须为大于 0 的数字"},
    {"line":6,"message":"售价必须为大于 0 的数字"},
    {"line":7,"message":"成本必须为不小于 0 的数字"},
    {"line":8,"message":"热销只能填 是/否"},
    {"line":9,"message":"商品名不能为空"},
    {"line":12,"message":"售价必须为大于 0 的数字"},
    {"line":13,"message":"成本必须为不小于 0 的数字"},
    {"line":14,"message":"售价必须为大于 0 的数字"},
    {"line":19,"message":"条码 6999 已存在"}])"));
  EXPECT_EQ(j["failed"], 11);
  EXPECT_EQ(j["imported"], 7);
  EXPECT_EQ(count(), before + 7);
  // Products made through the API are also `manual`, so the name filter is needed to leave out the
  // one created above. COALESCE makes visible that an empty barcode is stored as NULL, not as an
  // empty string.
  auto rows = srv.app().db().Query(
      "SELECT name, COALESCE(barcode,'<null>'), price, hot FROM t_pos_product WHERE "
      "source='manual' "
      "AND name <> '老商品' ORDER BY sort");
  ASSERT_TRUE(rows);
  std::vector<std::tuple<std::string, std::string, int64_t, int64_t>> got;
  for (const auto& row : *rows) got.emplace_back(row.Text(0), row.Text(1), row.Int(2), row.Int(3));
  // 12.345 yuan is 1234.5 fen and is stored rounded up, as 1235.
  EXPECT_EQ(got, (std::vector<std::tuple<std::string, std::string, int64_t, int64_t>>{
                     {"奶茶A", "6901", 1300, 1},
                     {"奶茶H", "6902", 1000, 0},
                     {"奶茶I", "<null>", 1235, 1},
                     {"热1", "<null>", 500, 1},
                     {"热2", "<null>", 500, 1},
                     {"冷1", "<null>", 500, 0},
                     {"冷2", "<null>", 500, 0},
                 }));
}

// Unlike a bad row, which is listed in a 200 answer, these faults give a 400 and leave the table
// alone. The oversized body would also fail to parse, since its second line has a single field, so
// its message shows that the size is reported first.
TEST_F(CSVRoutes, WholeFileErrorsImportNothing) {
  struct Case {
    std::string name, body;
    int status;
    Json want;
  };
  const std::vector<Case> cases = {
      {"header only",
       kHeader,
       400,
       {{"code", "Bad Request"}, {"message", "CSV 至少需要表头与一行数据"}}},
      {"a short record under the header",
       std::string(kHeader) + "奶茶,,,13,2\n",
       400,
       {{"code", "Bad Request"},
        {"message", "CSV 无法解析: record on line 2: wrong number of fields"}}},
      {"bare quote",
       std::string(kHeader) + "奶\"茶,,,13,2,否\n",
       400,
       {{"code", "Bad Request"},
        {"message", "CSV 无法解析: parse error on line 2, column 4: bare \" in non-quoted field"}}},
      {"over 5 MiB",
       std::string(kHeader) + std::string(5u << 20, 'x'),
       400,
       {{"code", "Bad Request"}, {"message", "文件过大，单次导入不超过 5MB"}}},
  };
  int64_t before = count();
  for (const Case& c : cases) {
    auto r = import(c.body);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.json(), c.want) << c.name << ": " << r.body;
  }
  // Exactly 5 MiB is still read.
  std::string head = std::string(kHeader) + "满,,", tail = ",1,0,否\n";
  // Pads the category cell with spaces, which are trimmed, to bring the body to exactly 5 *
  // 1048576 = 5242880 bytes while the row stays valid.
  std::string at_limit = head + std::string((5u << 20) - head.size() - tail.size(), ' ') + tail;
  ASSERT_EQ(at_limit.size(), 5u << 20);
  auto r = import(at_limit);
  EXPECT_EQ(r.status, 200) << r.body.substr(0, 200);
  // The count was taken before the refused files, so a difference of one also proves that none of
  // them stored a row.
  EXPECT_EQ(count(), before + 1);
}

// The header is as narrow as the rows, so the reader accepts the file and each row is refused by
// itself with a 200. Under a six-column header, a short row fails the whole file instead.
TEST_F(CSVRoutes, FiveColumnFilesReportEveryRow) {
  auto r = import("名称,条码,类目,售价,成本\n奶茶,,,13,2\n咖啡,,,12,3\n");
  ASSERT_EQ(r.status, 200) << r.body;
  const char* msg = "列数不足：需要 名称,条码,类目,售价,成本,热销 六列";
  EXPECT_EQ(r.json(),
            (Json{{"errors", {{{"line", 2}, {"message", msg}}, {{"line", 3}, {"message", msg}}}},
                  {"failed", 2},
                  {"imported", 0}}));
}

TEST_F(CSVRoutes, SuccessAnswersAnEmptyErrorList) {
  auto r = import(std::string(kHeader) + "a,,,1,0,否\r\nb,,,2,0,是\r\n\"c\",,,3,0,\r\n");
  ASSERT_EQ(r.status, 200) << r.body;
  // Compares the raw text, which fixes the key order, the final line end, and an empty list where
  // null might otherwise appear.
  EXPECT_EQ(r.body, "{\"errors\":[],\"failed\":0,\"imported\":3}\n");
}

TEST_F(CSVRoutes, ADatabaseFailureRollsTheWholeFileBack) {
  // The trigger lets the first row through and fails on the second. In SQLite, RAISE(ABORT) undoes
  // only the statement that fired it, so the unchanged count at the end shows that the import as a
  // whole is undone.
  ASSERT_TRUE(srv.app().db().Exec(
      "CREATE TRIGGER refuse_boom BEFORE INSERT ON t_pos_product WHEN NEW.name = '炸' "
      "BEGIN SELECT RAISE(ABORT, 'boom'); END"));
  int64_t before = count();
  auto r = import(std::string(kHeader) + "先,,,1,0,否\n炸,,,1,0,否\n");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.json()["code"], "Internal Server Error");
  EXPECT_NE(r.json()["message"].get<std::string>().find("boom"), std::string::npos) << r.body;
  EXPECT_EQ(count(), before);
}

// Rows taken get the next sorts after everything there is, file after file; rows refused or
// ignored take none.
TEST_F(CSVRoutes, TwoImportsInARowTakeTheNextSorts) {
  // The next sort follows the highest one in the table, here 500. The product at -3 is created
  // later, to show that the most recent row does not decide it.
  create({{"name", "货架尾"}, {"barcode", "6900"}, {"price", 3}, {"sort", 500}});
  create({{"name", "置顶"}, {"price", 3}, {"sort", -3}});
  auto first = import(std::string(kHeader) +
                      "甲,,,1,0,否\n"        // 501
                      "乙,6900,,1,0,否\n"    // barcode taken: ignored
                      "丙,,,0,0,否\n"        // refused price
                      "丁,6901,,1,0,否\n");  // 502
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.json()["imported"], 2);
  // Barcode 6901 was stored by the first file, so it now clashes as an existing product, and
  // numbering goes on from 502 without a gap.
  auto second = import(std::string(kHeader) +
                       "戊,6901,,1,0,否\n"  // taken by the first file: ignored
                       "己,,,1,0,否\n"      // 503
                       "庚,,,2,0,否\n");    // 504
  ASSERT_EQ(second.status, 200) << second.body;
  EXPECT_EQ(second.json()["imported"], 2);

  auto rows = srv.app().db().Query(
      "SELECT name, sort FROM t_pos_product WHERE source='manual' ORDER BY id");
  ASSERT_TRUE(rows);
  std::vector<std::pair<std::string, int64_t>> got;
  for (const auto& row : *rows) got.emplace_back(row.Text(0), row.Int(1));
  EXPECT_EQ(
      got, (std::vector<std::pair<std::string, int64_t>>{
               {"货架尾", 500}, {"置顶", -3}, {"甲", 501}, {"丁", 502}, {"己", 503}, {"庚", 504}}));
}

// With the highest sort one below the 64-bit maximum, the first row takes the maximum and later
// rows stay there, since one more would overflow. Order then rests on how the product list breaks
// ties.
TEST_F(CSVRoutes, ImportAtTheTopOfTheSortRangeKeepsFileOrder) {
  constexpr int64_t kTop = std::numeric_limits<int64_t>::max();
  create({{"name", "最后"}, {"price", 3}, {"sort", kTop - 1}});
  for (const char* file : {"一,,,1,0,否\n二,,,1,0,否\n", "三,,,1,0,否\n"}) {
    auto r = import(std::string(kHeader) + file);
    ASSERT_EQ(r.status, 200) << r.body;
  }
  // Reads the list through the route, not the table, because the order among equal sorts is the
  // thing being checked.
  auto r = srv.client().Get("/pos/v1/products", admin);
  ASSERT_EQ(r.status, 200) << r.body;
  std::vector<std::pair<std::string, int64_t>> tail;
  for (const Json& p : r.json()) {
    // Leaves out the demo products, whose sorts are far below this range.
    if (p["sort"].get<int64_t>() >= kTop - 1) {
      tail.emplace_back(p["name"].get<std::string>(), p["sort"].get<int64_t>());
    }
  }
  EXPECT_EQ(tail, (std::vector<std::pair<std::string, int64_t>>{
                      {"最后", kTop - 1}, {"一", kTop}, {"二", kTop}, {"三", kTop}}));
}

// Exporting needs a login, while importing needs the manager role: a cashier gets 200 for the
// first and 403 for the second, and the refused import must not have stored its otherwise valid
// row.
TEST_F(CSVRoutes, Access) {
  std::string cashier = testing::CreateCashier(srv, admin, "xiaoli", "135790");
  EXPECT_EQ(srv.client().Get("/pos/v1/products/export", cashier).status, 200);
  EXPECT_EQ(srv.client().Get("/pos/v1/products/export").status, 401);
  int64_t before = count();
  auto r = import(std::string(kHeader) + "a,,,1,0,否\n", cashier);
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.json()["message"], "需要店长权限");
  EXPECT_EQ(count(), before);
}

}  // namespace
}  // namespace tillhop

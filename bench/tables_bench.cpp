// Latency of the table list of a busy dining room: 40 tables, 30 of them open with 10 lines
// each, listed over HTTP one request after another; beside it, in the same run, the latency of
// GET /version on the same server and connection, the cost of a request that does nothing.
//
//   tables_bench [--dir DIR] [--requests N]
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "bench_server.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
constexpr const char* kTool = "tables_bench";

void print(const char* what, const tillhop::bench::Latency& l) {
  std::printf("%-34s p50 %7.3f ms  p99 %7.3f ms  max %7.3f ms\n", what, l.p50_ms, l.p99_ms,
              l.max_ms);
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  int requests = 2000;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--dir") {
      dir = argv[i + 1];
    } else if (a == "--requests") {
      requests = std::stoi(argv[i + 1]);
    } else {
      tillhop::bench::Die(kTool, "unknown option " + a);
    }
  }
  if (dir.empty()) dir = (fs::temp_directory_path() / "tillhop-tables-bench").string();
  fs::remove_all(dir);
  fs::create_directories(dir);

  tillhop::bench::BenchServer srv(kTool, (fs::path(dir) / "pos.db").string());
  Json product = Json::parse(
      srv.Post("/pos/v1/products", Json{{"name", "宫保鸡丁"}, {"price", 38}}.dump(), 201));
  // Product ids travel as text.
  std::string pid = product["id"].is_string() ? product["id"].get<std::string>()
                                              : std::to_string(product["id"].get<int64_t>());
  Json lines = Json::array();
  for (int l = 0; l < 10; ++l) lines.push_back(Json{{"productId", pid}, {"qty", 1 + l % 3}});
  for (int t = 1; t <= 40; ++t) {
    Json table = Json::parse(
        srv.Post("/pos/v1/tables", Json{{"name", "桌" + std::to_string(t)}}.dump(), 201));
    if (t > 30) continue;
    srv.Post("/pos/v1/tables/" + std::to_string(table["id"].get<int64_t>()) + "/open",
             Json{{"guests", 4}, {"items", lines}}.dump(), 200);
  }

  auto cli = srv.client();
  std::printf("%d tables, 30 open with 10 lines each, %d requests each\n", 40, requests);
  print("GET /pos/v1/tables",
        tillhop::bench::TimeGets(*cli, srv.auth(), "/pos/v1/tables", requests, kTool));
  print("GET /version (baseline)",
        tillhop::bench::TimeGets(*cli, srv.auth(), "/version", requests, kTool));
  cli.reset();
  fs::remove_all(dir);
  return 0;
}

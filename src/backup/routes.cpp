#include "backup/routes.h"

#include <filesystem>

#include "http/json.h"
#include "util/file.h"

namespace tillhop::backup {

void Register(http::Router& router, Service& svc, http::Gate manager) {
  router.Handle("POST /pos/v1/admin/backup",
                [&svc, manager = std::move(manager)](http::Request& req, http::Response& res) {
                  if (!manager(req, res)) return;
                  auto path = svc.RunOnce();
                  if (!path) return http::WriteMessage(res, 500, kErrBackupFailed);
                  std::error_code ec;
                  auto bytes = std::filesystem::file_size(FsPath(*path), ec);
                  if (ec) return http::WriteMessage(res, 500, kErrBackupFailed);
                  http::Json out = http::Json::object();
                  out["file"] = Utf8(FsPath(*path).filename());
                  out["bytes"] = static_cast<int64_t>(bytes);
                  http::writeJSON(res, 200, out);
                });
}

}  // namespace tillhop::backup

/*
 * Puts the snapshot service behind three HTTP routes. Each handler passes the manager gate first,
 * then calls `Service` and answers with JSON or an error message. Paths returned by the service
 * are cut to bare file names before they are sent, while the list also names the two folders.
 */
#include "backup/routes.h"

#include <filesystem>

#include "http/json.h"
#include "util/file.h"

namespace tillhop::backup {

namespace {

using http::Json;

// Values pass through unchanged, so the -1 that `orders` holds by default reaches the client as
// -1.
Json recordJSON(const Record& r) {
  Json o = Json::object();
  o["file"] = r.file;
  o["time"] = r.time;
  o["bytes"] = r.bytes;
  o["failed"] = r.failed;
  o["verified"] = r.verified;
  o["check"] = r.check;
  o["checkMode"] = r.mode;
  o["durationMs"] = r.duration_ms;
  o["checkMs"] = r.check_ms;
  o["schema"] = r.schema;
  o["orders"] = r.orders;
  o["reason"] = r.reason;
  o["copy"] = r.copy;
  return o;
}

void list(Service& svc, http::Response& res) {
  auto items = svc.List();
  if (!items) return http::kMessage(res, 500, items.error().text);
  Json out = Json::object();
  out["dir"] = svc.dir();
  out["keep"] = svc.keep();
  out["copyDir"] = svc.CopyDir();
  // The newest good snapshot's copy tells whether the second folder works now.
  std::string problem;
  // Relies on List's newest-first order: failed snapshots are skipped and the first good one
  // decides, so an older copy error disappears once a newer copy succeeds. A snapshot without a
  // check record reports no problem.
  for (const Record& r : *items) {
    if (r.failed) continue;
    if (!svc.CopyDir().empty() && r.verified && r.copy != "ok") problem = r.copy;
    break;
  }
  out["copyProblem"] = problem;
  Json arr = Json::array();
  for (const Record& r : *items) arr.push_back(recordJSON(r));
  out["items"] = std::move(arr);
  http::writeJSON(res, 200, out);
}

}  // namespace

// The handlers keep a reference to `svc`, which must outlive the router; the gate is copied into
// each.
void Register(http::Router& router, Service& svc, http::Gate manager) {
  router.Handle("POST /pos/v1/admin/backup",
                [&svc, manager](http::Request& req, http::Response& res) {
                  // Nothing is written here on refusal, so the gate itself has to have answered.
                  if (!manager(req, res)) return;
                  auto path = svc.RunOnce();
                  if (!path) return http::kMessage(res, 500, kErrBackupFailed);
                  std::error_code ec;
                  auto bytes = std::filesystem::file_size(FsPath(*path), ec);
                  if (ec) return http::kMessage(res, 500, kErrBackupFailed);
                  Json out = Json::object();
                  out["file"] = Utf8(FsPath(*path).filename());
                  out["bytes"] = static_cast<int64_t>(bytes);
                  http::writeJSON(res, 200, out);
                });
  router.Handle("GET /pos/v1/admin/backups",
                [&svc, manager](http::Request& req, http::Response& res) {
                  if (!manager(req, res)) return;
                  list(svc, res);
                });
  router.Handle("POST /pos/v1/admin/backups/{file}/restore",
                [&svc, manager](http::Request& req, http::Response& res) {
                  if (!manager(req, res)) return;
                  // On success this is the path of the snapshot taken of the data being replaced,
                  // which a manager needs to undo the restore.
                  auto before = svc.RestoreSnapshot(req.Param("file"));
                  if (!before) return http::kMessage(res, before.error());
                  Json out = Json::object();
                  out["restored"] = req.Param("file");
                  out["before"] = Utf8(FsPath(*before).filename());
                  http::writeJSON(res, 200, out);
                });
}

}  // namespace tillhop::backup

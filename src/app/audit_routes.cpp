/*
 * Registers two handlers on the router, one that pages through the audit table and one that opens
 * the firewall for this program. Each handler runs its manager gate first and stops if it refuses,
 * then does its work and answers with JSON or a 500 message. The audit handler keeps a reference
 * to the database, so the database must outlive the router that holds the handler.
 */
#include "app/audit_routes.h"

#include "app/platform/platform.h"
#include "http/json.h"
#include "util/text.h"

namespace tillhop::app {

using http::Json;

namespace {

// A query number within [lo, hi], or def when absent, not a whole number or out of range.
int64_t queryNumber(const http::Request& req, const std::string& key, int64_t def, int64_t lo,
                    int64_t hi) {
  // Out-of-range numbers fall back to the default instead of being clamped: limit=500 with a range
  // of 1 to 200 gives 50, not 200.
  auto n = ParseInt(req.Query(key));
  return n && *n >= lo && *n <= hi ? *n : def;
}

}  // namespace

void RegisterAudit(http::Router& router, store::Db& db, http::Gate manager) {
  router.Handle("GET /pos/v1/audit",
                [&db, manager = std::move(manager)](http::Request& req, http::Response& res) {
                  if (!manager(req, res)) return;
                  int64_t limit = queryNumber(req, "limit", 50, 1, 200);
                  int64_t offset = queryNumber(req, "offset", 0, 0, INT64_MAX);
                  // Counts the whole table, not the page, so the client can tell how many rows lie
                  // beyond this one.
                  auto total = db.QueryInt("SELECT COUNT(*) FROM t_pos_audit");
                  // With limit 50 and offset 100 this returns the 101st to 150th newest rows.
                  auto rows = db.Query(
                      "SELECT action, order_no, detail, operator, created_at FROM t_pos_audit "
                      "ORDER BY id DESC LIMIT ? OFFSET ?",
                      limit, offset);
                  if (!total || !rows) return http::WriteMessage(res, 500, kErrAuditRead);
                  Json items = Json::array();
                  for (const store::Row& r : *rows) {
                    Json item = Json::object();
                    item["action"] = r.Text(0);
                    item["orderNo"] = r.Text(1);
                    item["detail"] = r.Text(2);
                    item["operator"] = r.Text(3);
                    item["createdAt"] = r.Text(4);
                    items.push_back(std::move(item));
                  }
                  Json out = Json::object();
                  out["total"] = *total;
                  out["items"] = std::move(items);
                  http::writeJSON(res, 200, out);
                });
}

void RegisterFirewall(http::Router& router, http::Gate manager) {
  router.Handle("POST /pos/v1/system/firewall/allow",
                [manager = std::move(manager)](http::Request& req, http::Response& res) {
                  if (!manager(req, res)) return;
                  std::optional<std::string> exe = platform::ExecutablePath();
                  if (!exe) return http::WriteMessage(res, 500, kErrNoExePath);
                  // A rule that could not be set is still answered with 200, and ok and message
                  // carry the outcome; only a missing program path gives a 500.
                  platform::FirewallResult r = platform::EnsureFirewallRule(*exe);
                  Json out = Json::object();
                  out["ok"] = r.ok;
                  out["message"] = r.message;
                  http::writeJSON(res, 200, out);
                });
}

}  // namespace tillhop::app

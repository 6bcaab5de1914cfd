/*
 * Serves the settings over HTTP: reading answers the snapshot, and writing passes the gate,
 * collects string pairs from the body, hands them to Change as one batch and answers the snapshot
 * again. The handlers keep a reference to the service, so it must outlive the router.
 */
#include "setting/routes.h"

#include "http/json.h"

namespace tillhop::setting {

namespace {

using http::Json;

void writeSnapshot(http::Response& res, const Service& settings) {
  Json out = Json::object();
  for (const auto& [k, v] : settings.Snapshot()) out[k] = v;
  http::writeJSON(res, 200, out);
}

}  // namespace

void Register(http::Router& router, Service& settings, http::Gate manager) {
  router.Handle("GET /pos/v1/settings",
                [&settings](http::Request&, http::Response& res) { writeSnapshot(res, settings); });
  router.Handle("PUT /pos/v1/settings",
                [&settings, manager = std::move(manager)](http::Request& req, http::Response& res) {
                  if (!manager(req, res)) return;
                  auto body = http::ReadJSON(req);
                  if (!body) return http::kMessage(res, 400, body.error().text);
                  std::vector<std::pair<std::string, std::string>> changes;
                  for (auto it = body->begin(); it != body->end(); ++it) {
                    // Nothing is stored until the whole body has been walked: {"round_mode":
                    // "yuan", "stock_block_when_short": true} gets a 400 for the boolean, and
                    // round_mode stays as it was.
                    if (!it.value().is_string()) return http::kMessage(res, 400, http::kBadJSON);
                    changes.emplace_back(it.key(), it.value().get<std::string>());
                  }
                  if (auto st = settings.Change(changes, req.staff ? req.staff->Name : ""); !st) {
                    return http::kMessage(res, st.error());
                  }
                  // Change has dropped the kept snapshot, so this answer is read afresh and
                  // includes the new values.
                  writeSnapshot(res, settings);
                });
}

}  // namespace tillhop::setting

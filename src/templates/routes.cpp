/*
 * Serves the list of templates and applies one of them to the shop's catalogue. Both handlers load
 * the template, localize it to the request's language and only then use its fields. Applying goes
 * through the manager gate first, then imports the products, and writes the settings last, so a
 * failed import leaves them untouched.
 */
#include "templates/routes.h"

#include "http/json.h"
#include "templates/templates.h"

namespace tillhop::templates {

namespace {

using http::Json;

// The "lang" query when given, else the shop's locale.
std::string language(const http::Request& req, setting::Service& settings) {
  std::string lang = req.Query("lang");
  return lang.empty() ? settings.CurrentOr()->Locale() : lang;
}

}  // namespace

// The handlers keep settings and logger by reference, so both must outlive the router; manager and
// import are copied into the handler.
void registerTemplates(http::Router& router, setting::Service& settings, Logger& logger,
                       http::Gate manager, ImportFn import) {
  router.Handle("GET /pos/v1/catalog/templates",
                [&settings](http::Request& req, http::Response& res) {
                  auto all = All();
                  // All stops at the first template that does not load, so a single unparsable one
                  // turns the whole list into a 500.
                  if (!all) return http::kMessage(res, 500, kErrListFailed);
                  std::string lang = language(req, settings);
                  Json out = Json::array();
                  for (const Template& raw : *all) {
                    Template t = raw.Localize(lang);
                    out.push_back(Json{{"id", t.ID},
                                       {"name", t.Name},
                                       {"summary", t.Summary},
                                       {"categories", t.Categories},
                                       {"productCount", t.Products.size()}});
                  }
                  http::writeJSON(res, 200, out);
                });

  router.Handle("POST /pos/v1/catalog/templates/{id}/apply", [&settings, &logger, manager, import](
                                                                 http::Request& req,
                                                                 http::Response& res) {
    if (!manager(req, res)) return;
    std::string id = req.Param("id");
    auto loaded = Load(id);
    // A template that exists but does not parse also answers 404, with the parse message as its
    // text.
    if (!loaded) return http::kMessage(res, 404, loaded.error().text);
    // The language chosen here decides which names are stored: with lang=en the import receives
    // English names and categories wherever the template has them.
    Template t = loaded->Localize(language(req, settings));
    std::vector<catalog::ImportItem> items;
    items.reserve(t.Products.size());
    for (const Item& p : t.Products) {
      items.push_back({p.Name, p.Category, p.Barcode, p.Price, p.Cost, p.Hot});
    }
    auto done = import(items);
    if (!done) {
      logger.Warn("导入业态模板失败", {{"id", id}, {"err", done.error().text}});
      return http::kMessage(res, 500, kErrImportFailed);
    }
    // The products are in: the import answers as done, and a flag that could not
    // be written is logged (the set-up screen then shows again next time).
    auto keep = [&](std::string_view key, std::string_view value) {
      auto set = settings.Set(key, value);
      if (!set) {
        logger.Warn("保存设置失败", {{"key", std::string(key)}, {"err", set.error().text}});
      }
    };
    keep("industry", id);
    keep("setup_done", "true");
    http::writeJSON(
        res, 200,
        Json{{"id", id}, {"imported", done->imported}, {"replacedSeeds", done->replaced_seeds}});
  });
}

}  // namespace tillhop::templates

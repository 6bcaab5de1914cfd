// The HTTP face of the templates module.
#pragma once
#include "http/router.h"
#include "templates/templates.h"

namespace tillhop::templates {

// How the apply route adds a template's products to the catalogue (catalog::ImportTemplate).
using ImportFn =
    std::function<Result<catalog::TemplateImport>(const std::vector<catalog::ImportItem>&)>;

// GET /pos/v1/catalog/templates and POST /pos/v1/catalog/templates/{id}/apply.
void registerTemplates(http::Router& router, setting::Service& settings, Logger& logger,
                       http::Gate manager, ImportFn import);

}  // namespace tillhop::templates

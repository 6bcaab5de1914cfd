// The HTTP face of the category module.
#pragma once
#include "category/category.h"
#include "http/router.h"

namespace tillhop::category {

// GET /pos/v1/categories (signed in); POST, PUT /{id} and DELETE /{id} behind `manager`.
void Register(http::Router& router, Service& svc, http::Gate manager);

}  // namespace tillhop::category

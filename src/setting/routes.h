// The settings routes: GET /pos/v1/settings (any signed-in staff) and PUT /pos/v1/settings
// (managers), both answering the snapshot; errors in the {"message"} form.
#pragma once
#include "http/request.h"
#include "http/router.h"
#include "setting/setting.h"

namespace tillhop::setting {

void Register(http::Router& router, Service& settings, http::Gate manager);

}  // namespace tillhop::setting

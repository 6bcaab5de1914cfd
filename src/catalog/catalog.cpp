#include "catalog/catalog.h"

#include <cmath>

namespace tillhop::catalog {

namespace {
std::unexpected<Error> notYet() { return Fail(Kind::Other, "catalog: not implemented yet"); }
}  // namespace

int64_t yuanToCents(double yuan) { return static_cast<int64_t>(std::llround(yuan * 100)); }

Result<Product> normalize(const ProductInput&) { return notYet(); }
Result<std::vector<Product>> Service::List(std::string_view, bool) { return notYet(); }
Result<Product> Service::Get(int64_t) { return notYet(); }
Result<Product> Service::Create(const ProductInput&) { return notYet(); }
Result<Product> Service::Update(int64_t, const ProductInput&) { return notYet(); }
Result<Product> Service::SetActive(int64_t, bool) { return notYet(); }
Status Service::Delete(int64_t) { return notYet(); }
Status Service::SetImage(int64_t, std::string_view) { return notYet(); }
Result<std::vector<BOMItem>> Service::BOM(int64_t) { return notYet(); }
Status Service::SetBOM(int64_t, const std::vector<BOMItem>&) { return notYet(); }
Result<int64_t> Service::RollupCost(int64_t, int) { return notYet(); }
Status Service::ensureBarcodeFree(std::string_view, int64_t) { return notYet(); }
Status Service::saveBundle(int64_t, const std::vector<BundleItem>&) { return notYet(); }
Result<std::vector<BundleItem>> Service::bundleOf(int64_t) { return notYet(); }
Status Service::checkCycle(int64_t, int64_t, int) { return notYet(); }

void Register(http::Router&, Service&, http::Gate) {}

}  // namespace tillhop::catalog

/*
 * Answers reads of the shop's settings from the stored rows, falling back to the defaults in
 * kKeys. The constructor takes over the rows, then fills its typed fields through the same lookup,
 * so their numbers are parsed once per snapshot. Value returns references: to a stored row, valid
 * while the snapshot lives, or to the static defaults.
 */
#include "setting/config.h"

#include "util/text.h"

namespace tillhop::setting {

namespace {

const std::string& defaultOf(std::string_view key) {
  // Built once: the defaults as strings, so Value can hand out references.
  static const std::map<std::string, std::string, std::less<>> defaults = [] {
    std::map<std::string, std::string, std::less<>> m;
    for (const Key& k : kKeys) m.emplace(k.key, k.def);
    return m;
  }();
  static const std::string empty;
  auto it = defaults.find(key);
  return it == defaults.end() ? empty : it->second;
}

}  // namespace

bool IsSupported(std::string_view key) {
  for (const Key& k : kKeys) {
    if (k.key == key) return true;
  }
  return false;
}

ShopConfig::ShopConfig(Rows stored) : stored_(std::move(stored)) {
  shop_ = ShopInfo{Value("shop_name"), Value("shop_phone"), Value("shop_footer")};
  auto earn = ParseInt(Value("points_earn_per_yuan"));
  // Text that is no number and a number below 1 both give the fallback: a stored 0 becomes 1.
  points_earn_ = earn && *earn >= 1 ? *earn : 1;
  auto redeem = ParseInt(Value("points_per_yuan"));
  points_redeem_ = redeem && *redeem >= 1 ? *redeem : 100;
  points_expire_months_ = ParseInt(Value("points_expire_months")).value_or(0);
  hold_expire_minutes_ = ParseInt(Value("hold_expire_minutes")).value_or(30);
}

const std::string& ShopConfig::Value(std::string_view key) const {
  auto it = stored_.find(key);
  return it == stored_.end() ? defaultOf(key) : it->second;
}

std::string ShopConfig::ValueOr(std::string_view key, std::string_view def) const {
  auto it = stored_.find(key);
  return it == stored_.end() ? std::string(def) : it->second;
}

bool ShopConfig::Switch(std::string_view key, bool def) const {
  auto it = stored_.find(key);
  // An empty row counts as no row here, whereas Value and ValueOr return the empty text.
  if (it == stored_.end() || it->second.empty()) return def;
  return it->second == "true" || it->second == "1";
}

}  // namespace tillhop::setting

#include <Dot1x/frame/entity/AnyKey.h>

#include <Dot1x/frame/generic/ScalarOp.h>

namespace Dot1x::Frame {
namespace {

// Gives `use(key)`, or an empty result if there is no key.
template <class Result, class Variant, class Use>
Result withKey(Variant const& variant, Use use) {
  return std::visit(
      [&use]<class Key>(Key const& key) -> Result {
        if constexpr (std::same_as<Key, std::monostate>) {
          return Result();
        } else {
          return use(key);
        }
      },
      variant);
}

Qen::String8 stringValue(Qen::String8 const& text) { return text; }

}  // namespace

Qen::String8 AnyKey::text() const {
  return withKey<Qen::String8>(key_, [](auto const& key) { return stringValue(key); });
}

Qen::Ptr<Qen::GenericIf> AnyKey::handle(bool isConst) const {
  return withKey<Qen::Ptr<Qen::GenericIf>>(
      key_, [isConst](auto const& key) { return handleOn(key, isConst); });
}

void AnyKey::write(Qen::NboAttrLog::Out& out) const {
  withKey<void>(key_, [&out](auto const& key) { out << key; });
}

U32 AnyKey::hash() const {
  return withKey<U32>(key_, [](auto const& key) { return key.hash(); });
}

bool AnyKey::operator==(AnyKey const& other) const { return key_ == other.key_; }

bool AnyKey::operator<(AnyKey const& other) const { return key_ < other.key_; }

AnyKey KeyType::of(Qen::GenericIf const* handle, char const* name) const {
  return at(Qen::GenericIf::required(handle, type(), name));
}

}  // namespace Dot1x::Frame

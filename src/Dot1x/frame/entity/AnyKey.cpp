#include <Dot1x/frame/entity/AnyKey.h>

#include <Dot1x/frame/generic/ScalarOp.h>

namespace Dot1x::Frame {
namespace {

// Gives `use(key)`, or an empty result if there is no key.
template <class Result, class Use>
Result withKey(AnyKey const& any, Use use) {
  return any.visit([&use]<class Key>(Key const& key) -> Result {
    if constexpr (std::same_as<Key, std::monostate>) {
      return Result();
    } else {
      return use(key);
    }
  });
}

Qen::String8 stringValue(Qen::String8 const& text) { return text; }

}  // namespace

Qen::String8 AnyKey::text() const {
  return withKey<Qen::String8>(*this, [](auto const& key) { return stringValue(key); });
}

Qen::Ptr<Qen::GenericIf> AnyKey::handle(bool isConst) const {
  return withKey<Qen::Ptr<Qen::GenericIf>>(
      *this, [isConst](auto const& key) { return handleOn(key, isConst); });
}

void AnyKey::write(Qen::NboAttrLog::Out& out) const {
  withKey<void>(*this, [&out](auto const& key) { out << key; });
}

U32 AnyKey::hash() const {
  return withKey<U32>(*this, [](auto const& key) { return key.hash(); });
}

bool AnyKey::operator==(AnyKey const& other) const {
  return kind_ == other.kind_ && visit([&other]<class Key>(Key const& key) {
           if constexpr (std::same_as<Key, std::monostate>) {
             return true;
           } else {
             return key == other.field<Key>();
           }
         });
}

bool AnyKey::operator<(AnyKey const& other) const {
  if (kind_ != other.kind_) return kind_ < other.kind_;
  return visit([&other]<class Key>(Key const& key) {
    if constexpr (std::same_as<Key, std::monostate>) {
      return false;
    } else {
      return key < other.field<Key>();
    }
  });
}

AnyKey KeyType::of(Qen::GenericIf const* handle, char const* name) const {
  return at(Qen::GenericIf::required(handle, type(), name));
}

}  // namespace Dot1x::Frame

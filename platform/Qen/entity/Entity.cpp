/*
 * Builds the type object that all entities share, the path that names an entity, and the
 * replication defaults for entities that have no adapters. A path is found by climbing the parent
 * links to the top, so it is right only while each holder keeps `parent_` and `parentAttrId_` up
 * to date. The same climb serves error texts, with long steps cut.
 */
#include <Qen/entity/Entity.h>

#include <Qen/entity/Dir.h>
#include <Qen/entity/Path.h>
#include <Qen/replication/Demuxer.h>

namespace Qen {

QenType* Entity::_fwkType() {
  static QenType* const type = [] {
    QenType* const made = newPlatformType("Qen::Entity", PtrInterface::_fwkType());
    auto const define = [made](char const* name, QenType* attrType, AttributeId id) {
      made->attributeQEnq(made->attrTable().attrIs(name, attrType, {}, id));
    };
    define("name", Name::_fwkType(), FrameworkId::name);
    define("qenNboAttrLogSaForMsgChannel", Builtin<void*>::_fwkType(),
           FrameworkId::qenNboAttrLogSaForMsgChannel);
    return made;
  }();
  return type;
}

String8 Entity::fullName() const {
  std::string path;
  appendPath(path, false);
  return path;
}

String8 Entity::quotedName() const {
  std::string path;
  appendPath(path, true);
  return path;
}

// The parent writes its part first, so the steps come out from the top down. An entity with key
// "k1" in the attribute "members" of "root", itself held by the directory "app", gives
// "/app/root/members/k1".
void Entity::appendPath(std::string& path, bool cut) const {
  auto const step = [&](String8 const& text) {
    appendPathStep(path, cut && text.size() > quotedBytes ? String8(quoted(text.view())) : text);
  };
  if (!parent_) {
    auto const* const dir = dynamic_cast<Dir const*>(this);
    if (dir) path += '/';
    // Without a directory at the top the path has no leading slash, and so cannot be read back as
    // a reference.
    step(dir ? dir->label() : Name(qenKeyText()));
    return;
  }
  parent_->appendPath(path, cut);
  path += '/';
  if (auto const* const dir = dynamic_cast<Dir const*>(parent_)) {
    // The name in the directory counts, not the entity's own, as it may have been entered under
    // another.
    step(dir->nameOf(*this));
    return;
  }
  step(parent_->attributeString(parentAttrId_));
  if (qenHasKey()) {
    path += '/';
    step(qenKeyText());
  }
}

String8 Entity::attributeString(AttributeId id) const {
  // `_fwkType` is static, so this asks Entity's own type whatever the object is; a derived class
  // names its own attributes by overriding this method.
  QenAttr const* const attr = _fwkType()->attrById(id);
  // A text of its own: sharing the description's would count it, and every thread reads that.
  return attr ? attr->name().view() : "unknown";
}

Ptr<StreamAdapter> Entity::qenNboAttrLogSa(Ptr<NboAttrLog::Out const> const&) const {
  return nullptr;
}

Ptr<StreamAdapter> Entity::qenNboAttrLogSaForMsgChannel(Ptr<StreamAdapter> const&) const {
  return nullptr;
}

std::vector<Ptr<StreamAdapter>> Entity::qenAdapters() const { return {}; }

ValidPtr<StreamAdapter> Entity::qenNboAttrLogSaIs(PtrInterface::NotifieeConst::Qen_BitSet, U32,
                                                  Ptr<NboAttrLog::Out> const&, PtrInterface*) {
  throwInternalException(concat(fwkType()->name(), " cannot be replicated"));
}

Ptr<StreamAdapter> Entity::qenNboAttrLogSaDel(Ptr<NboAttrLog::Out const> const& out) {
  NboAttrLog::Demuxer* const demuxer = out ? out->demuxer() : nullptr;
  Ptr<StreamAdapter> adapter = demuxer ? qenNboAttrLogSa(out) : nullptr;
  // The local `adapter` holds a reference, so the object outlasts being dropped and can be
  // returned.
  if (adapter) adapter->doRemountSelf(nullptr);
  return adapter;
}

}  // namespace Qen

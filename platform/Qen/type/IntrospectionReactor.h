#pragma once

#include <Qen/type/QenType.h>

namespace Qen {

/// Hears a schema as it is registered. The one that a process starts with only says "enabled".
class QEN_EXPORT IntrospectionHandler : public PtrInterface {
 public:
  bool enabled() const { return enabled_; }
  void enabledIs(bool enabled) { enabled_ = enabled; }

  virtual void onNameSpace(std::string_view) {}
  virtual void onType(QenType const&, QenType const* /*base*/) {}
  virtual void onAttr(QenAttr const&) {}
  /// Closes the innermost namespace or type.
  virtual void onScopeExit() {}

 private:
  bool enabled_ = true;
};

/// Where a library records its schema while it loads: a namespace holds types, a type attributes.
class QEN_EXPORT IntrospectionReactor final : public PtrInterface {
 public:
  static Ptr<IntrospectionReactor> global();

  Ptr<IntrospectionHandler> const& handler() const { return handler_; }
  void handlerIs(Ptr<IntrospectionHandler> handler) { handler_ = std::move(handler); }
  /// A library that loads while this is false records nothing. The operations below require it.
  bool ready() const { return handler_ && handler_->enabled(); }

  void handleNameSpace(char const* name) { handler_->onNameSpace(name); }
  void handleType(Ptr<QenType const> const& type, Ptr<QenType const> const& base) {
    handler_->onType(*type, base.get());
  }
  void handleAttr(Ptr<QenAttr> const& attr) { openAttr_ = attr; }
  /// The attribute given to `handleAttr` is complete.
  void handleAttrContextExit() { handler_->onAttr(*std::exchange(openAttr_, nullptr)); }
  void handleScopeExit() { handler_->onScopeExit(); }

  /// Records an attribute that holds no members, in one step.
  Ptr<QenAttr> defNoninstantiatingAttr(Ptr<QenType> const& owner, Name const& name,
                                       Ptr<QenType> const& type, Ptr<QenType> const& keyType,
                                       QenAttr::AttrFlags const& flags,
                                       QenAttr::QenAttrIntrospectionFlags introspectionFlags,
                                       AttributeId id);

 private:
  Ptr<IntrospectionHandler> handler_ = make<IntrospectionHandler>();
  Ptr<QenAttr> openAttr_;
};

}  // namespace Qen

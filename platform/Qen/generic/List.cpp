/*
 * Gives lists of handles their type object and the checked access by which arguments are taken out
 * of them by position.
 */
#include <Qen/generic/GenericIf.h>

namespace Qen {
namespace {

using List = GenericIf::List;

class ListType final : public QenType {
 public:
  using QenType::genericIf;
  using QenType::QenType;

  Ptr<GenericIf> genericIf(void const* list, bool isConst) const override {
    // A null address makes an empty list.
    return make<GenericIf::List_>(list ? *static_cast<List const*>(list) : List(), isConst);
  }
};

}  // namespace

QenType* List::_fwkType() {
  // Made on the first call and shared from then on, so types can be compared by address.
  static QenType* const type = newPlatformType<ListType>("Qen::GenericIf::List");
  return type;
}

List const& List::of(GenericIf const* handle) {
  if (!handle || handle->type() != _fwkType()) throwTypeException("Qen::GenericIf::List_");
  return handle->as<List>();
}

void* List::argument(std::size_t position, QenType const* type, std::string_view name) const {
  // A position past the end counts as a null entry, so `required` deals with both alike.
  return required(position < size() ? entries_[position].get() : nullptr, type, name);
}

void List::checkAtMost(std::size_t count, std::string_view name) const {
  // With a `count` of 2, a third entry raises, even a null one.
  if (size() > count) throwUnknownArgException(name);
}

void* GenericIf::List_::voidPtrIs(Ptr<QenType const> const& type) const {
  if (type != List::_fwkType()) throwTypeException("List");
  return &list_;
}

String8 GenericIf::List_::strRep() const {
  std::string text;
  for (auto const& entry : list_.entries()) {
    // A null entry shows as None, as in [None, None].
    text += concat(text.empty() ? "" : ", ", entry ? entry->strRep() : String8("None"));
  }
  return concat("[", text, "]");
}

}  // namespace Qen

#include <Dot1x/frame/entity/EntityTable.h>

#include <Qen/generic/GenericIf.h>

namespace Dot1x::Frame {
namespace {

// Fills the arguments in order with `get(parameter, position)`. Each is made in its place, as a
// member record's key is read for every member that arrives.
template <class Get>
Arguments collect(std::span<EntityTable::Parameter const> parameters, Get get) {
  return {parameters.empty() ? AnyKey() : get(parameters[0], 0),
          parameters.size() > 1 ? get(parameters[1], 1) : AnyKey()};
}

}  // namespace

AttributeSet AttributeSet::read(Qen::NboAttrLog::In& in) {
  // As nearly every record is: a type's settable scalars all lie in the first word.
  if (in.remaining() == sizeof(U32)) return ofFirstWord(in.nextU32());
  if (in.remaining() % sizeof(U32) != 0) {
    throw Qen::AttrLogRecordException("set of attributes that is not a whole number of words");
  }
  AttributeSet set;
  for (std::size_t word = 0; in.remaining() != 0; ++word) {
    U32 const bits = in.nextU32();
    if (bits == 0) continue;
    if (word >= maxWords) throw Qen::AttrLogRecordException("set of attributes beyond any type's");
    set.words_[word] = bits;
    set.used_ = word + 1;
  }
  return set;
}

Arguments EntityTable::arguments(EntityBase const& entity) const {
  for (std::size_t read = 0; !traits.named && read < parameters.size(); ++read) {
    entity.qenCountAccess();
  }
  return peekArguments(entity);
}

Arguments EntityTable::readArguments(Qen::NboAttrLog::In& in) const {
  return collect(parameters, [&in](Parameter const& parameter, std::size_t) {
    return parameter.type->read(in);
  });
}

Arguments EntityTable::argumentsOf(Qen::GenericIf const* handle, char const* subject) const {
  auto const& list = Qen::GenericIf::List::of(handle);
  Arguments arguments = collect(parameters, [&](Parameter const& parameter, std::size_t position) {
    return parameter.type->at(list.argument(position, parameter.type->type(), parameter.name));
  });
  list.checkAtMost(parameters.size(), subject);
  return arguments;
}

}  // namespace Dot1x::Frame

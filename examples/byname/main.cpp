// Shows any root by name, knowing none of its types at compile time. It includes only the
// platform's headers: it makes a root from the name of its type, writes a member and an attribute
// by name, lets a link copy the root into a directory, and prints the copy.
//
//   byname [type member key attribute value]
//
// Without arguments it does `byname Dot1x::Status dot1xIntfStatus "'swp3'" portAuthState
// "'authorized'"`. Keys and values are in their text forms: 'swp3', 'authorized', True, 2.5.

#include <Qen/Link.h>
#include <Qen/entity/Dir.h>
#include <Qen/generic/GenericIf.h>

#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Handle = Qen::Ptr<Qen::GenericIf>;
using Op = Qen::GenericIf::AttributeOp;

Qen::QenAttr const& attributeOf(Qen::QenType const& type, char const* name) {
  Qen::QenAttr const* const attr = type.attr(name);
  if (!attr) throw std::runtime_error(std::string(type.name().view()) + " has no " + name);
  return *attr;
}

void print(Handle const& entity, std::string const& indent);

/// A member entity, or the key and the value of an entry.
void printEntry(Qen::QenAttr const& attr, Handle const& key, Handle const& value,
                std::string const& indent) {
  if (attr.type()->isEntity()) return print(value, indent);
  std::cout << indent << attr.name() << '[' << key->strRep() << "] = " << value->strRep() << '\n';
}

void print(Handle const& entity, std::string const& indent) {
  Qen::QenType const& type = *entity->type();
  std::cout << indent << type.qualifiedName() << ' ' << entity->strRep() << '\n';
  std::string const inner = indent + "  ";
  for (Qen::Ptr<Qen::QenAttr> const& attr : type.attributeQ()) {
    Op const read{attr->id(), Op::read};
    if (attr->isCollection()) {
      auto it = entity->attributeIteratorConst(attr->id());
      for (; entity->attributeIterator_nonNull(it); entity->attributeIterator_iterInc(it)) {
        printEntry(*attr, entity->attributeIterator_iterKey(it),
                   entity->attributeIterator_iterObj(it), inner);
      }
    } else if (attr->isKey() || attr->isConstant() || attr->isSettable()) {
      char const* const kind = attr->isKey()        ? " (key)"
                               : attr->isConstant() ? " (constant)"
                               : attr->isCounter()  ? " (counter)"
                                                    : "";
      std::cout << inner << attr->name() << " = "
                << entity->attributeOp(read, nullptr, nullptr)->strRep() << kind << '\n';
    } else if (attr->type()->isEntity()) {
      // A single child, made on demand.
      if (Handle const child = entity->attributeOp(read, nullptr, nullptr)) print(child, inner);
    }
  }
}

/// Moves what one link has to send into the other until neither has anything left.
void carry(Qen::Link& from, Qen::Link& to) {
  for (auto bytes = from.output(); !bytes.empty(); bytes = from.output()) {
    to.receive(bytes);
    from.outputTaken(bytes.size());
  }
}

}  // namespace

int main(int argc, char** argv) try {
  std::vector<char const*> args{"Dot1x::Status", "dot1xIntfStatus", "'swp3'", "portAuthState",
                                "'authorized'"};
  if (argc == 6) {
    args.assign(argv + 1, argv + argc);
  } else if (argc != 1) {
    std::cerr << "usage: byname [type member key attribute value]\n";
    return 2;
  }
  Qen::QenType const* const type = Qen::QenType::typeNode(args[0]);
  if (!type) {
    std::cerr << "no type " << args[0] << "; is the library that defines it loaded?\n";
    return 1;
  }
  Qen::Ptr<Qen::Entity> const root = type->newEntity("root", nullptr);
  Handle const handle = Qen::QenType::genericIf(root.get(), false);

  // A member is added by writing the list of its constructor arguments, without an index. The
  // write gives a handle on the member, new or found.
  Qen::QenAttr const& members = attributeOf(*type, args[1]);
  Handle const key = members.settings().keyType->genericIf(args[2], true);
  Handle const member =
      handle->attributeOp({members.id(), Op::write}, nullptr,
                          Qen::make<Qen::GenericIf::List_>(Qen::GenericIf::List{key}));

  Qen::QenAttr const& attr = attributeOf(*member->type(), args[3]);
  member->attributeOp({attr.id(), Op::write}, nullptr, attr.type()->genericIf(args[4], true));

  // Another process would hold the other end; here the copy lands in a directory of this one.
  auto const copies = Qen::dirFactory("copies");
  Qen::Link source({.peerName = "viewer"});
  Qen::Link viewer({.peerName = "source", .mounts = copies});
  source.publish(root, Qen::Link::Access::readOnly);
  carry(source, viewer);
  if (!viewer.synced()) {
    std::cerr << "the copy did not arrive\n";
    return 1;
  }
  print(Qen::QenType::genericIf(copies->entity("root").get(), true), "");
} catch (std::exception const& error) {
  std::cerr << error.what() << '\n';
  return 1;
}

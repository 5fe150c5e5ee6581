// Every public operation of every entity type, called as a caller would, on a source and on a copy.
//
// The typed operations are reached through each type's rows, which the declaration hands to a row
// maker of the test's own; the operations by name through the type objects. So a new attribute is
// covered as soon as it is declared. After each root has been worked over, its copy must equal its
// source, and every member and child that the sweep kept must still be readable once the roots
// and links have gone.

#include <support/ByName.h>
#include <support/Connection.h>
#include <support/Editor.h>
#include <support/Shadow.h>

#include <functional>
#include <set>

namespace Dot1x::Test {
namespace {

/// Keys and further arguments, by number; numbers above 0 give distinct values.
template <class Key>
Key numbered(int n) {
  if constexpr (std::same_as<Key, Ovrix::IntfId>) {
    return port(n);
  } else if constexpr (std::same_as<Key, Ovrix::EthAddr>) {
    return mac(U32(n));
  } else {
    return Key("key" + std::to_string(n));
  }
}

/// Reads all that a caller can read of an entity and what it holds, by name.
void readAll(Qen::Entity& entity) {
  (void)entity.fullName();
  (void)boxed(Qen::Ptr<Qen::Entity>(&entity), true)->strRep();
  std::vector<Qen::Ptr<Qen::Entity>> below;
  Shadow(entity).listEntities(below);
  for (auto const& each : below) (void)each->fullName();
}

/// What the sweep keeps of the entities that it reaches, to read them after their owners have gone.
struct Kept {
  /// Each after the owners that the sweep kept of it.
  std::vector<Qen::Ptr<Qen::Entity>> entities;
  std::vector<std::function<void()>> nodes;

  /// Reads each in turn, having let go of those before it: as owners come first, what the library
  /// holds is all that keeps an entity's owners alive by then.
  void readInTurn() {
    std::set<Qen::Entity*> seen;
    std::erase_if(entities,
                  [&seen](auto const& entity) { return !seen.insert(entity.get()).second; });
    for (Qen::Ptr<Qen::Entity>& entity : entities) {
      Qen::Ptr<Qen::Entity> const last = std::move(entity);
      readAll(*last);
    }
    for (auto const& node : nodes) node();
  }
};

template <class T>
void sweep(T& entity, Kept& kept, int depth);

/// Calls `use` with the member's constructor arguments for the key numbered `n`.
template <class Member, class Use>
auto withArguments(int n, int variant, Use use) {
  using Key = typename Member::Key;
  if constexpr (requires { typename Member::SecondArgument; }) {
    return use(numbered<Key>(n), numbered<typename Member::SecondArgument>(variant));
  } else {
    return use(numbered<Key>(n));
  }
}

template <class T, class Value, auto get>
void readScalar(T& entity, Kept&, int) {
  (void)(entity.*get)();
}

template <class T, class Value, auto get, auto set>
void rewriteScalar(T& entity, Kept&, int) {
  U32 const modifications = entity.modificationCount();
  (entity.*set)((entity.*get)());
  EXPECT_EQ(entity.modificationCount(), modifications) << "an equal value changes nothing";
}

template <class T, class Child, Child T::*field>
void sweepChild(T& owner, Kept& kept, int depth) {
  Child& child = owner.*field;
  Qen::Ptr<typename Child::Member> const loose = child.create();
  EXPECT_FALSE(loose->parent());
  kept.entities.emplace_back(loose);

  auto const made = child.findOrCreate(owner);
  EXPECT_EQ(child.findOrCreate(owner).get(), made.get());
  EXPECT_EQ(made->parent(), &owner);
  kept.entities.emplace_back(made.get());
  sweep(*made, kept, depth + 1);
  EXPECT_EQ(child.erase(owner).get(), made.get());
  EXPECT_FALSE(made->parent());
  EXPECT_FALSE(child.erase(owner));
  child.findOrCreate(owner);
}

template <class T, class Members, Members T::*field>
void sweepNode(T& owner, Members& members, Kept& kept) {
  using Member = typename Members::Member;
  using Key = typename Members::Key;
  Qen::Ptr<typename Members::Node> const node = members.map().find(numbered<Key>(1));
  ASSERT_TRUE(node);
  Qen::Ptr<Member> const held = node->qenElement();

  EXPECT_THROW(withArguments<Member>(2, 1, [&](auto const&... a) { return node->memberIs(a...); }),
               Qen::RangeException);
  EXPECT_THROW(node->memberDel(), Qen::RangeException);
  EXPECT_EQ(withArguments<Member>(1, 1, [&](auto const&... a) { return node->memberIs(a...); }),
            held);
  if constexpr (requires { typename Member::SecondArgument; }) {
    auto const fresh =
        withArguments<Member>(1, 2, [&](auto const&... a) { return node->memberIs(a...); });
    EXPECT_NE(fresh, held);
    EXPECT_EQ(fresh->parent(), &owner);
    EXPECT_EQ(members.get(owner, numbered<Key>(1)), fresh);
  }
  EXPECT_EQ(members.get(owner, numbered<Key>(1)), node->qenElement());
  EXPECT_EQ(node->qenElement()->parent(), &owner);

  // Once the owner has let the node go, it is the caller's.
  kept.nodes.emplace_back([node] {
    withArguments<Member>(3, 1, [&](auto const&... a) { return node->memberIs(a...); });
    EXPECT_FALSE(node->qenElement()->parent());
    EXPECT_TRUE(node->memberDel());
    EXPECT_FALSE(node->memberDel());
  });
}

template <class T, class Members, Members T::*field>
void sweepMembers(T& owner, Kept& kept, int depth) {
  using Member = typename Members::Member;
  using Key = typename Members::Key;
  Members& members = owner.*field;
  auto const create = [&](int n, int variant = 1) {
    return withArguments<Member>(n, variant,
                                 [&](auto const&... a) { return members.create(owner, a...); });
  };
  auto const findOrCreate = [&](int n) {
    return withArguments<Member>(
        n, 1, [&](auto const&... a) { return members.findOrCreate(owner, a...); });
  };
  Key const one = numbered<Key>(1);

  EXPECT_FALSE(members.get(owner, one));
  EXPECT_FALSE(members.erase(owner, one));
  members.notify(owner, one);
  Qen::Ptr<typename Members::Node> const made = create(1);
  members.notify(owner, one);
  Qen::Ptr<Member> const member = Members::content(made.get());
  EXPECT_EQ(create(1), made);
  EXPECT_EQ(Members::content(create(1, 2).get()), member);
  EXPECT_EQ(findOrCreate(1).get(), member.get());
  EXPECT_EQ(members.get(owner, one), member);
  EXPECT_EQ(member->parent(), &owner);
  for (auto const& each : Frame::Range(owner, members.map())) EXPECT_TRUE(each);
  if constexpr (Members::throughNodes) sweepNode<T, Members, field>(owner, members, kept);
  kept.entities.emplace_back(members.get(owner, one));
  sweep(*members.get(owner, one), kept, depth + 1);
  kept.entities.emplace_back(member);

  findOrCreate(2);
  findOrCreate(3);
  auto const at = members.map().begin();
  Qen::Ptr<Member> const removed = members.erase(owner, at);
  ASSERT_TRUE(removed);
  EXPECT_FALSE(removed->parent());
  EXPECT_FALSE(members.erase(owner, at)) << "an entry is not removed twice";
  EXPECT_FALSE(members.erase(owner, typename Members::Iterator()));
  members.eraseAll(owner);
  EXPECT_TRUE(members.map().empty());
  members.eraseAll(owner);
  findOrCreate(1);
  findOrCreate(2);
}

template <class T, class Values, Values T::*field>
void sweepValues(T& owner, Kept&, int) {
  using Key = typename Values::Key;
  using Value = typename Values::Value;
  Values& values = owner.*field;
  auto const valueAt = [](Key const& key) {
    Value value{};
    if constexpr (Values::Node::selfKeyed) {
      const_cast<Key&>(Values::Node::keyOf(value)) = key;
    } else {
      (void)key;
    }
    return value;
  };
  Key const one = numbered<Key>(1);

  EXPECT_FALSE(values.map().find(one));
  EXPECT_EQ(values.get(owner, one), Value());
  values.erase(owner, one);
  values.notify(owner, one);
  values.set(owner, one, valueAt(one));
  U32 const modifications = owner.modificationCount();
  values.set(owner, one, valueAt(one));
  EXPECT_EQ(owner.modificationCount(), modifications);
  // The creation step keeps the entry that it finds.
  auto* const held = values.map().find(one);
  EXPECT_EQ(values.create(owner, one, valueAt(one)), held);
  Key const two = numbered<Key>(2);
  values.create(owner, two, valueAt(two));
  values.notify(owner, two);
  for (auto const& [key, value] : Frame::Range(owner, values.map())) EXPECT_EQ(value, valueAt(key));

  auto const at = values.map().begin();
  values.erase(owner, at);
  values.erase(owner, at);
  values.erase(owner, typename Values::Iterator());
  values.eraseAll(owner);
  EXPECT_TRUE(values.map().empty());
  values.set(owner, one, valueAt(one));
}

/// A row maker of the test's own: each row becomes the sweep of that attribute.
template <class T>
struct SweepRows {
  using Step = void (*)(T&, Kept&, int);

  template <class Value, auto get>
  static constexpr Step key(char const*) {
    return &readScalar<T, Value, get>;
  }
  template <class Value, auto get>
  static constexpr Step constant(char const*) {
    return [](T&, Kept&, int) { (void)get(); };
  }
  template <class Value, auto get, auto set, class Initial, class Field>
  static constexpr Step settable(char const*, Initial, Field) {
    return &rewriteScalar<T, Value, get, set>;
  }
  template <class Value, auto get, auto set, class Initial, class Field>
  static constexpr Step counter(char const* name, Initial initial, Field field) {
    return settable<Value, get, set>(name, initial, field);
  }
  template <class Child, Child T::*field>
  static constexpr Step child(char const*) {
    return &sweepChild<T, Child, field>;
  }
  template <class Members, Members T::*field>
  static constexpr Step members(char const*, char const* = nullptr) {
    return &sweepMembers<T, Members, field>;
  }
  template <class Values, Values T::*field>
  static constexpr Step values(char const*, char const* = nullptr) {
    return &sweepValues<T, Values, field>;
  }
};

template <class T>
void sweep(T& entity, Kept& kept, int depth) {
  ASSERT_LT(depth, 4);
  for (auto const step : T::template qenRows<SweepRows<T>>()) step(entity, kept, depth);
}

/// Calls what each adapter of the tree on the link offers callers, for every replicated attribute:
/// the writers of a scalar, a text, a key and a whole collection, and the flow's marks. A stalled
/// output defers every write, so that the adapters have flows to mark.
void sweepAdapters(Qen::Entity& root, Qen::Link& link, bool stalled) {
  using Qen::NboAttrLog::Out;
  Out& out = *link.demuxer().out();
  ASSERT_TRUE(out.pending().empty());
  if (stalled) out.extend(Out::minBufferSize);
  std::vector<Qen::Ptr<Qen::Entity>> entities;
  Shadow(root).listEntities(entities);
  for (auto const& each : entities) {
    auto& entity = static_cast<Frame::EntityBase&>(*each);
    auto* const adapter = static_cast<Frame::Adapter*>(entity.qenAdapterOn(*link.demuxer().out()));
    ASSERT_TRUE(adapter) << entity.fullName().view();
    for (Frame::Attribute const& attribute : entity.qenTable().attributes) {
      if (attribute.bit == 0) continue;
      if (attribute.collection) {
        Frame::forEachEntry(
            *attribute.collection, entity, [&](Frame::AnyKey const& key, Qen::HashNode&) {
              adapter->serializeKey(attribute.id, key);
              if (auto* const flow = static_cast<Frame::FlowOut*>(adapter->flowOut())) {
                flow->dirtyIs(attribute.id, key, true);
              }
            });
        adapter->serializeCollection(attribute.id);
      } else if (attribute.scalar.text) {
        adapter->serializeText(attribute.id);
      } else {
        adapter->doNotification(attribute.id, nullptr);
      }
      if (auto* const flow = static_cast<Frame::FlowOut*>(adapter->flowOut())) {
        flow->owesIs(attribute, true);
      }
    }
  }
  if (stalled) out.taken(Out::minBufferSize);
}

struct SweepCase {
  std::string name;
  std::function<void(bool onCopy)> run;
};

template <class Root>
SweepCase sweepOf() {
  return {Root::qenName, [](bool onCopy) {
            Kept kept;
            {
              Qen::Ptr<Root> const source = Qen::make<Root>(Qen::Name("root"));
              Connection connection;
              Qen::Ptr<Root> const copy = connection.replicate(source, Qen::Link::Access::writable);
              ASSERT_TRUE(copy);
              Root& target = onCopy ? *copy : *source;

              sweep(target, kept, 0);
              connection.drain();
              EXPECT_EQ(differenceOf(*copy, *source), "");

              Dice dice(7);
              Editor editor(dice, {});
              for (int edits = 0; edits < 64; ++edits) editor.edit(handleOfEntity(&target));
              connection.drain();
              EXPECT_EQ(differenceOf(*copy, *source), "");
              readAll(*copy);
              for (bool const stalled : {false, true}) {
                sweepAdapters(*source, connection.source, stalled);
                sweepAdapters(*copy, connection.copy, stalled);
                connection.drain();
              }
              EXPECT_EQ(differenceOf(*copy, *source), "");
              std::vector<Qen::Ptr<Qen::Entity>> below;
              Shadow(target).listEntities(below);
              kept.entities.insert(kept.entities.begin(), below.begin(), below.end());
              EXPECT_THAT(connection.sourceRefusals, testing::IsEmpty());
              EXPECT_THAT(connection.copyRefusals, testing::IsEmpty());
            }
            kept.readInTurn();
          }};
}

std::vector<SweepCase> sweepCases() {
  return {sweepOf<Config>(),
          sweepOf<ConfigReq>(),
          sweepOf<Status>(),
          sweepOf<SupplicantStatus>(),
          sweepOf<HostTable>(),
          sweepOf<EapKeyStatus>(),
          sweepOf<AaaSessionIdStore>(),
          sweepOf<HwStatus>()};
}

TEST(CallerSweep, CoversEveryRoot) {
  std::vector<std::string> swept;
  for (SweepCase const& each : sweepCases()) swept.push_back(each.name);
  std::vector<std::string> roots;
  for (Qen::QenType const* type : rootTypes()) roots.emplace_back(type->name().view());
  EXPECT_THAT(swept, testing::UnorderedElementsAreArray(roots));
}

class EveryOperation : public testing::TestWithParam<std::tuple<SweepCase, bool>> {};

// Every operation of every row, as a caller would call it; the copy ends equal to its source, and
// what the caller kept stays readable once its owners have gone.
TEST_P(EveryOperation, IsSafe) {
  auto const& [c, onCopy] = GetParam();
  c.run(onCopy);
}

INSTANTIATE_TEST_SUITE_P(, EveryOperation,
                         testing::Combine(testing::ValuesIn(sweepCases()), testing::Bool()),
                         [](auto const& info) {
                           return std::get<0>(info.param).name +
                                  (std::get<1>(info.param) ? "Copy" : "Source");
                         });

}  // namespace
}  // namespace Dot1x::Test

// Walks over keyed collections while the code that they call changes the collection under them.
//
// Each walk is checked against a model: standing on an entry, after whatever the step changed, it
// moves to the first entry in hash order that follows the current position. So it visits every
// entry that is there when the walk reaches its place, once, and never one that has gone.

#include <support/ByName.h>
#include <support/Editor.h>

#include <charconv>
#include <map>
#include <set>

namespace Dot1x::Test {
namespace {

int numberIn(std::string_view name) {
  int number = 0;
  std::from_chars(name.data() + name.find_first_of("0123456789"), name.data() + name.size(),
                  number);
  return number;
}

/// The value collection of a profile.
struct Values {
  using Owner = SupplicantProfile;
  using Key = Ovrix::IntfId;
  static constexpr char const* attribute = "intf";

  static Qen::Ptr<Owner> make() { return supplicantProfileFactory("profile"); }
  static Key key(int number) { return port(number); }
  static int number(Key const& key) { return numberIn(key.name()); }
  static void insert(Owner& owner, int number) { owner.intfIs(key(number), number % 2 == 0); }
  static void erase(Owner& owner, int number) { owner.intfDel(key(number)); }
  static void eraseAll(Owner& owner) { owner.intfDelAll(); }
  static auto range(Owner const& owner) { return owner.intfRange(); }
  static int numberOf(std::pair<Key, bool> const& entry) { return number(entry.first); }

  struct Reactor : Owner::Notifiee {
    std::function<void(Key)> heard;
    void onIntf(Key key) override { heard(key); }
  };
};

/// Members that the map chains through themselves.
struct Members {
  using Owner = ConfigReq;
  using Key = Ovrix::IntfId;
  static constexpr char const* attribute = "dot1xIntfConfigReq";

  static Qen::Ptr<Owner> make() { return configReqFactory("requests"); }
  static Key key(int number) { return port(number); }
  static int number(Key const& key) { return numberIn(key.name()); }
  static void insert(Owner& owner, int number) { owner.dot1xIntfConfigReqIs(key(number)); }
  static void erase(Owner& owner, int number) { owner.dot1xIntfConfigReqDel(key(number)); }
  static void eraseAll(Owner& owner) { owner.dot1xIntfConfigReqDelAll(); }
  static auto range(Owner const& owner) { return owner.dot1xIntfConfigReqRange(); }
  static int numberOf(Qen::Ptr<Dot1xIntfConfigReq> const& member) {
    return number(member->intfId());
  }

  struct Reactor : Owner::Notifiee {
    std::function<void(Key)> heard;
    void onDot1xIntfConfigReq(Key key) override { heard(key); }
  };
};

/// Members of another model file, held through nodes and keyed by name.
struct Nodes {
  using Owner = Config;
  using Key = Qen::Name;
  static constexpr char const* attribute = "supplicantProfile";

  static Qen::Ptr<Owner> make() { return configFactory("config"); }
  static Key key(int number) { return Key("profile" + std::to_string(number)); }
  static int number(Key const& key) { return numberIn(key.view()); }
  static void insert(Owner& owner, int number) { owner.supplicantProfileIs(key(number)); }
  static void erase(Owner& owner, int number) { owner.supplicantProfileDel(key(number)); }
  static void eraseAll(Owner& owner) { owner.supplicantProfileDelAll(); }
  static auto range(Owner const& owner) { return owner.supplicantProfileRange(); }
  static int numberOf(Qen::Ptr<SupplicantProfile> const& member) { return number(member->name()); }

  struct Reactor : Owner::Notifiee {
    std::function<void(Key)> heard;
    void onSupplicantProfile(Key key) override { heard(key); }
  };
};

enum class Walk { range, generic, eraseAll };

template <class Kind>
class WalkTest : public testing::Test {
 protected:
  static constexpr int initial = 12;
  static constexpr int added = 700;

  void SetUp() override {
    // The order of every walk, which the number of buckets does not change.
    auto const all = Kind::make();
    for (int number = 0; number < initial + added; ++number) Kind::insert(*all, number);
    for (auto const& entry : Kind::range(*all)) rank_[Kind::numberOf(entry)] = int(rank_.size());
    ASSERT_EQ(rank_.size(), std::size_t{initial + added});

    owner_ = Kind::make();
    for (int number = 0; number < initial; ++number) insertNumber(number);
  }

  void insertNumber(int number) {
    Kind::insert(*owner_, number);
    present_.insert(number);
  }
  void eraseNumber(int number) {
    Kind::erase(*owner_, number);
    present_.erase(number);
  }

  /// Adds a few entries, fewer as the table fills, and removes one, the current one sometimes.
  void change(int current) {
    for (int count = int(dice_.below(4)); count != 0 && next_ < initial + added; --count) {
      insertNumber(next_++);
    }
    if (present_.empty() || dice_.oneIn(3)) return;
    auto victim = present_.begin();
    std::advance(victim, dice_.below(present_.size()));
    if (dice_.oneIn(4) && present_.contains(current)) victim = present_.find(current);
    eraseNumber(*victim);
  }

  /// The entry that the walk should reach after `current`, or -1 at the end.
  int expectedAfter(int current) const {
    int best = -1;
    for (int number : present_) {
      bool const ahead = current < 0 || rank_.at(number) > rank_.at(current);
      if (ahead && (best < 0 || rank_.at(number) < rank_.at(best))) best = number;
    }
    return best;
  }

  /// Checks one step: `at` is where the walk stands, after `previous`.
  void reached(int previous, int at) {
    EXPECT_EQ(at, expectedAfter(previous)) << "after " << previous;
    ++visits_;
  }

  void walk(Walk how) {
    int previous = -1;
    auto const step = [&](int at) {
      reached(previous, at);
      if (how == Walk::eraseAll) present_.erase(at);
      change(at);
      previous = at;
    };

    switch (how) {
      case Walk::range:
        for (auto const& entry : Kind::range(*owner_)) step(Kind::numberOf(entry));
        break;
      case Walk::generic: {
        Handle const handle = boxed(owner_, true);
        Qen::AttributeId const id = handle->attributeId(Kind::attribute);
        auto const it = handle->attributeIteratorConst(id);
        for (; handle->attributeIterator_nonNull(it); handle->attributeIterator_iterInc(it)) {
          step(Kind::number(
              handle->attributeIterator_iterKey(it)->template as<typename Kind::Key>()));
        }
        break;
      }
      case Walk::eraseAll: {
        bool changing = false;
        auto const reactor = watch<typename Kind::Reactor>(owner_);
        reactor->heard = [&](typename Kind::Key const& key) {
          if (std::exchange(changing, true)) return;
          step(Kind::number(key));
          changing = false;
        };
        Kind::eraseAll(*owner_);
        break;
      }
    }
    EXPECT_EQ(expectedAfter(previous), -1) << "the walk ended early, after " << previous;
    EXPECT_EQ(Kind::range(*owner_).size(), present_.size());
  }

  Qen::Ptr<typename Kind::Owner> owner_;
  std::set<int> present_;
  int visits_ = 0;

 private:
  std::map<int, int> rank_;
  Dice dice_{7};
  int next_ = initial;
};

using Kinds = testing::Types<Values, Members, Nodes>;
TYPED_TEST_SUITE(WalkTest, Kinds);

TYPED_TEST(WalkTest, ARangeVisitsWhatIsAheadOfItWhenItGetsThere) {
  this->walk(Walk::range);
  EXPECT_GT(this->visits_, this->initial);
}

// A generic iterator visits what is ahead of it when it gets there.
TYPED_TEST(WalkTest, AnIteratorVisitsWhatIsAheadWhenItGetsThere) {
  this->walk(Walk::generic);
  EXPECT_GT(this->visits_, this->initial);
}

// Removing everything removes what reactors add ahead of it.
TYPED_TEST(WalkTest, RemovingAllRemovesWhatReactorsAddAhead) {
  this->walk(Walk::eraseAll);
  EXPECT_GT(this->visits_, this->initial);
  // What is left was added behind the walk.
  for (int number : this->present_) {
    EXPECT_GE(number, this->initial);
  }
}

}  // namespace
}  // namespace Dot1x::Test

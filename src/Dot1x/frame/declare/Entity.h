#pragma once

// DOT1X_ENTITY(Type, (traits), rows...) makes a class, derived from EntityFrame<Type>, an entity
// type. The traits initialise a Frame::EntityTraits. The rows, in the order of their identifiers:
//
//   (key,             name, Type)                      the constructor's argument; identifies it
//   (argument,        name, Type)                      a second argument, which does not
//   (constant,        name, Type, value)
//   (settable,        name, Name, Type[, initial])
//   (counter,         name, Name, Type)                settable, with `nameInc`
//   (text,            name, Name)                      a settable Qen::String8
//   (child,           name, Name, Member)              at most one, made on demand
//   (members,         name, Name, Member)
//   (nodeMembers,     name, Name, Member, "index")     held through nodes; what errors call the key
//   (values,          name, Name, Key, Value)
//   (selfKeyedValues, name, Name, Value, keyField)     each under one of its own fields
//
// Each kind of row below lists the names that it pastes, in seven groups: its callbacks in
// `NotifieeConst`, its members in the entity, its row of the attribute table, its forwards in the
// adapter, the adapter's flow and the flow's dirty bits, and the one-byte fields that the entity
// keeps ahead of all the others, so that they fill no padding. What they do is elsewhere in frame/.

#include <Dot1x/frame/collections/Child.h>
#include <Dot1x/frame/collections/Members.h>
#include <Dot1x/frame/collections/Values.h>
#include <Dot1x/frame/declare/ForEach.h>
#include <Dot1x/frame/replication/Adapter.h>

// clang-format off
#define DOT1X_ENTITY_key(PICK, name, Type) PICK(name, (), \
  (using Key = Type; \
   Type const& qenKey() const { return name##_; } \
   DOT1X_STORED(name, Type, )), \
  (Rows::template key<Type, &Self::name>(#name)), (), (), (), ())

#define DOT1X_ENTITY_argument(PICK, name, Type) PICK(name, (), \
  (using SecondArgument = Type; \
   Type const& qenSecondArgument() const { return name##_; } \
   DOT1X_STORED(name, Type, )), \
  (Rows::template key<Type, &Self::name>(#name)), (), (), (), ())

#define DOT1X_ENTITY_constant(PICK, name, Type, value) PICK(name, (), \
  (static constexpr Type name() { return value; }), \
  (Rows::template constant<Type, &Self::name>(#name)), (), (), (), ())

#define DOT1X_ENTITY_settable(PICK, name, Name, Type, ...) \
  DOT1X_SETTABLE(PICK, settable, name, Name, Type, (__VA_ARGS__), (), ())

#define DOT1X_ENTITY_counter(PICK, name, Name, Type) DOT1X_SETTABLE(PICK, counter, name, Name, Type, (), \
  (Type name##Inc(Type amount) { return qenIncrement(DOT1X_PLACED(name), amount, Attr::name, DOT1X_CALLBACK(Name)); }), ())

#define DOT1X_ENTITY_text(PICK, name, Name) DOT1X_SETTABLE(PICK, settable, name, Name, Qen::String8, (), (), \
  (bool qenHandle##Name##Serialize() { return serializeText(Attr::name); }))

#define DOT1X_ENTITY_child(PICK, name, Name, Member) PICK(name, \
  (virtual void on##Name() {}), \
  (private: Frame::Child<Member, Attr::name, NotifieeConst, &NotifieeConst::on##Name> name##_; public: \
   Qen::Ptr<Member> name() const { return name##_.get(*this); } \
   Qen::ValidPtr<Member> name##Is() { return name##_.findOrCreate(*this); } \
   Qen::Ptr<Member> new##Name() { return name##_.create(); } \
   Qen::Ptr<Member> name##Del() { return name##_.erase(*this); }), \
  (Rows::template child<decltype(name##_), &Self::name##_>(#name)), \
  (void on##Name() { doNotification(Attr::name, nullptr); } \
   DOT1X_MEMBER_ADAPTERS(name, Member)), \
  (), \
  (void qenIs##Name##DirtyIs(bool dirty) { flow.owesIs(Attr::name, dirty); }), ())

#define DOT1X_ENTITY_members(PICK, name, Name, Member) \
  DOT1X_MEMBERS(PICK, name, Name, Member, Member, nullptr, ())

#define DOT1X_ENTITY_nodeMembers(PICK, name, Name, Member, indexName) \
  DOT1X_MEMBERS(PICK, name, Name, Member, Qen##Name, indexName, \
  (class DOT1X_EXPORT Qen##Name final : public Frame::MemberNode<Member, DOT1X_SIGNAL(name, Name, Member::Key)> { \
    public: \
     Qen::Ptr<Member> name##Is(Key const& key, auto const&... rest) { return memberIs(key, rest...); } \
     static Qen::Ptr<Member> new##Name(Key const& key, auto const&... rest) { return Qen::make<Member>(key, rest...); } \
     Qen::Ptr<Member> name##Del() { return memberDel(); } \
   };))

#define DOT1X_ENTITY_values(PICK, name, Name, Key, Value) \
  DOT1X_VALUES(PICK, name, Name, Key, Value, (Frame::ValueNode<Key, Value>), nullptr, \
  (void name##Is(Key const& at, Value const& value) { name##_.set(*this, at, value); } \
   Qen::Ptr<Qen##Name> new##Name(Key const& at, Value const& value) { return name##_.create(*this, at, value); }))

#define DOT1X_ENTITY_selfKeyedValues(PICK, name, Name, Value, keyField) \
  DOT1X_VALUES(PICK, name, Name, decltype(Value::keyField), Value, \
  (Frame::SelfKeyedNode<Value, decltype(Value::keyField), &Value::keyField>), #keyField, \
  (void name##Is(Value const& value) { name##_.set(*this, value.keyField, value); } \
   Qen::Ptr<Qen##Name> new##Name(Value const& value) { return name##_.create(*this, value.keyField, value); }))

// What several kinds share.

#define DOT1X_CALLBACK(Name) static_cast<Callback>(&NotifieeConst::on##Name)

#define DOT1X_STORED(name, Type, ...) \
  private: Type name##_{__VA_ARGS__}; public: \
  Type name() const { return qenRead(name##_); }

// A settable field is kept in one of two places, by its alignment; the other holds nothing.
#define DOT1X_PLACE(name, Type, group, initial) \
  private: [[no_unique_address]] Frame::FieldPlace<Type, Attr::name, Frame::FieldGroup::group> name##_##group{DOT1X_UNWRAP initial}; public:
#define DOT1X_PLACED(name) Frame::placed(name##_##narrow, name##_##wide)

#define DOT1X_SETTABLE(PICK, row, name, Name, Type, initial, members, adapter) PICK(name, \
  (virtual void on##Name() {}), \
  (DOT1X_PLACE(name, Type, wide, initial) \
   Type name() const { return qenRead(DOT1X_PLACED(name)); } \
   void name##Is(Type const& value) { qenSet(DOT1X_PLACED(name), value, Attr::name, DOT1X_CALLBACK(Name)); } \
   DOT1X_UNWRAP members), \
  (Rows::template row<Type, &Self::name, &Self::name##Is>(#name, [] { return Type(DOT1X_UNWRAP initial); }, \
     [](Self const& self) -> Type const& { return Frame::placed(self.name##_##narrow, self.name##_##wide); })), \
  (void on##Name() { doNotification(Attr::name, nullptr); } \
   DOT1X_UNWRAP adapter), \
  (), \
  (void qenIs##Name##DirtyIs(bool dirty) { flow.owesIs(Attr::name, dirty); }), \
  (DOT1X_PLACE(name, Type, narrow, initial)))

#define DOT1X_SIGNAL(name, Name, Key) Frame::Signal<Attr::name, NotifieeConst, Key, &NotifieeConst::on##Name>

#define DOT1X_KEYED(PICK, name, Name, Key, Content, storage, members, row, adapter) PICK(name, \
  (virtual void on##Name(Frame::KeyArgument<Key>) {} \
   virtual void on##Name##qenImmediate() {} \
   virtual void on##Name() {}), \
  (DOT1X_UNWRAP storage \
   Content name(Key const& at) const { return name##_.get(*this, at); } \
   DOT1X_UNWRAP members \
   Content name##Del(Key const& at) { return name##_.erase(*this, at); } \
   Content name##Del(decltype(name##_)::Iterator const& at) { return name##_.erase(*this, at); } \
   void name##DelAll() { name##_.eraseAll(*this); } \
   void name##Notify(Key const& at) { name##_.notify(*this, at); } \
   Frame::Range<decltype(name##_)::Map> name##Range() const { return {*this, name##_.map()}; }), \
  row, \
  (void on##Name(Key const& key) { doNotification(Attr::name, &key); } \
   bool qenHandle##Name##SerializeSing(Key const& key) { return serializeKey(Attr::name, key); } \
   bool qenHandle##Name##SerializeColl() { return serializeCollection(Attr::name); } \
   DOT1X_UNWRAP adapter), \
  (void qenIs##Name##DirtyIs(Key const& key, bool dirty) { dirtyIs(Attr::name, key, dirty); } \
   bool qenIs##Name##DirtyDel(Key const& key) { return dirtyDel(Attr::name, key); }), \
  (void qen##Name##HasSyncedIs(bool synced) { flow.owesIs(Attr::name, !synced); }), ())

#define DOT1X_VALUES(PICK, name, Name, Key, Value, Node, keyName, members) \
  DOT1X_KEYED(PICK, name, Name, Key, Value, \
  (using Qen##Name = DOT1X_UNWRAP Node; \
   private: Frame::Values<Qen##Name, DOT1X_SIGNAL(name, Name, Key)> name##_; public:), \
  members, \
  (Rows::template values<decltype(name##_), &Self::name##_>(#name, keyName)), \
  (bool qenHandle##Name##SerializeSing(Key const& key, Value const& value, bool removed) { return serializeKey(Attr::name, key, &value, removed); }))

#define DOT1X_MEMBERS(PICK, name, Name, Member, Node, indexName, nodeClass) \
  DOT1X_KEYED(PICK, name, Name, Member::Key, Qen::Ptr<Member>, \
  (DOT1X_UNWRAP nodeClass \
   private: Frame::Members<Node, Member, DOT1X_SIGNAL(name, Name, Member::Key)> name##_; public:), \
  (Qen::ValidPtr<Member> name##Is(Member::Key const& key, auto const&... rest) { return name##_.findOrCreate(*this, key, rest...); } \
   Qen::Ptr<Node> new##Name(Member::Key const& key, auto const&... rest) { return name##_.create(*this, key, rest...); }), \
  (Rows::template members<decltype(name##_), &Self::name##_>(#name, indexName)), \
  (bool qenHandle##Name##SerializeSing(Member::Key const& key, Qen::Ptr<Member> const& member) { return serializeMember(Attr::name, key, member.get()); } \
   DOT1X_MEMBER_ADAPTERS(name, Member)))

// The finder answers null whatever it is given: ask the member's `qenNboAttrLogSa`. The maker's
// longer form makes the adapter on the owner's own output and channel, whatever it is given.
#define DOT1X_MEMBER_ADAPTERS(name, Member) \
  Qen::Ptr<Adapter> name##NboAttrLogAdapter(Qen::Ptr<Member const> const&) const { return nullptr; } \
  Qen::Ptr<Adapter> name##NboAttrLogAdapterIs(Qen_BitSet flags, Member& member) { return memberAdapterIs(Attr::name, flags, member); } \
  Qen::Ptr<Adapter> name##NboAttrLogAdapterIs(Qen_BitSet flags, Qen::Ptr<Member> const& member, U32, Qen::Ptr<Out> const&, Qen::PtrInterface*) { return memberAdapterIs(Attr::name, flags, *Qen::validPtr(member)); } \
  Qen::Ptr<Adapter> name##NboAttrLogAdapterDel(Qen::Ptr<Member> const& member) { return memberAdapterDel(member.get()); }

// One group of every row.

#define DOT1X_GROUP(PICK, ...) DOT1X_FOR_EACH(DOT1X_ROW, (DOT1X_ENTITY_, PICK), __VA_ARGS__)
#define DOT1X_PICK_NAME(name, callbacks, members, row, adapter, flow, bits, narrow) name,
#define DOT1X_PICK_CALLBACKS(name, callbacks, members, row, adapter, flow, bits, narrow) DOT1X_UNWRAP callbacks
#define DOT1X_PICK_MEMBERS(name, callbacks, members, row, adapter, flow, bits, narrow) DOT1X_UNWRAP members
#define DOT1X_PICK_ROW(name, callbacks, members, row, adapter, flow, bits, narrow) row,
#define DOT1X_PICK_ADAPTER(name, callbacks, members, row, adapter, flow, bits, narrow) DOT1X_UNWRAP adapter
#define DOT1X_PICK_FLOW(name, callbacks, members, row, adapter, flow, bits, narrow) DOT1X_UNWRAP flow
#define DOT1X_PICK_BITS(name, callbacks, members, row, adapter, flow, bits, narrow) DOT1X_UNWRAP bits
#define DOT1X_PICK_NARROW(name, callbacks, members, row, adapter, flow, bits, narrow) DOT1X_UNWRAP narrow

#define DOT1X_ENTITY(T, traits, ...) \
 public: \
  static constexpr char const* qenName = #T; \
  static constexpr Frame::EntityTraits qenTraits{DOT1X_UNWRAP traits}; \
  struct Attr { \
    enum : Qen::AttributeId { qenBeforeFirst = Qen::firstEntityAttributeId - 1, DOT1X_GROUP(DOT1X_PICK_NAME, __VA_ARGS__) }; \
  }; \
  \
  class DOT1X_EXPORT NotifieeConst : public Frame::ReactorOf<T> { \
   public: \
    ~NotifieeConst() override; \
    DOT1X_GROUP(DOT1X_PICK_CALLBACKS, __VA_ARGS__) \
  }; \
  class DOT1X_EXPORT Notifiee : public NotifieeConst { \
   public: \
    ~Notifiee() override; \
    Qen::Ptr<T> notifier() const { return static_cast<T*>(watchedLive()); } \
  }; \
  \
  ~T() override; \
  static Qen::QenType* _fwkType(); \
  Frame::EntityTable const& qenTable() const override; \
  DOT1X_GROUP(DOT1X_PICK_NARROW, __VA_ARGS__) \
  DOT1X_GROUP(DOT1X_PICK_MEMBERS, __VA_ARGS__) \
  \
  template <class Rows> \
  static constexpr auto qenRows() { return std::array{DOT1X_GROUP(DOT1X_PICK_ROW, __VA_ARGS__)}; } \
  \
  class DOT1X_EXPORT QenNboAttrLogSa final : public Frame::Adapter { \
   public: \
    class DOT1X_EXPORT FlowOut final : public Frame::FlowOut { \
     public: \
      struct QenDirtyBitSet0 { \
        Frame::FlowOut& flow; \
        DOT1X_GROUP(DOT1X_PICK_BITS, __VA_ARGS__) \
      }; \
      using Frame::FlowOut::FlowOut; \
      ~FlowOut() override; \
      QenDirtyBitSet0 qenDirtyBitSet0() { return {*this}; } \
      DOT1X_GROUP(DOT1X_PICK_FLOW, __VA_ARGS__) \
    }; \
    using Adapter::Adapter; \
    Qen::Ptr<T> notifier() const { return static_cast<T*>(qenNotifierEntity()); } \
    FlowOut* flowOut() const { return static_cast<FlowOut*>(Adapter::flowOut()); } \
    using Adapter::flowOutIs; \
    std::unique_ptr<Qen::NboAttrLog::FlowOut> flowOutIs(Qen::AttributeId first, std::unique_ptr<Qen::NboAttrLog::FlowOut>& spare) override; \
    DOT1X_GROUP(DOT1X_PICK_ADAPTER, __VA_ARGS__) \
  };

// The library's side of the above; see startup/ModelFiles.cpp. The destructors defined here give
// the library the one copy of each class's vtable and type information, which callers share.
#define DOT1X_DEFINE_entity(T, registrar) \
  T::~T() { qenTearDown(); } \
  T::NotifieeConst::~NotifieeConst() = default; \
  T::Notifiee::~Notifiee() = default; \
  T::QenNboAttrLogSa::FlowOut::~FlowOut() = default; \
  Qen::QenType* T::_fwkType() { return Frame::typeObject<Frame::EntityTypeOf<Frame::TableOf<T>::table>>(registrar); } \
  Frame::EntityTable const& T::qenTable() const { return Frame::TableOf<T>::table; } \
  std::unique_ptr<Qen::NboAttrLog::FlowOut> T::QenNboAttrLogSa::flowOutIs(Qen::AttributeId first, std::unique_ptr<Qen::NboAttrLog::FlowOut>& spare) { return Frame::flowOutOf<FlowOut>(*this, table(), first, spare); }
// clang-format on

#pragma once

#include <Qen/core/Exception.h>
#include <Qen/type/QenType.h>

#include <initializer_list>
#include <memory>

namespace Qen {

/// A handle or an argument of the wrong type, or a missing one.
class QEN_EXPORT TypeException : public Exception {
  using Exception::Exception;
};
/// A modifying operation through a constant handle.
class QEN_EXPORT ConstException : public Exception {
  using Exception::Exception;
};
/// An index for an attribute, or an operation, that takes none.
class QEN_EXPORT BadIndexException : public Exception {
  using Exception::Exception;
};
class QEN_EXPORT OpNotSupportedException : public Exception {
  using Exception::Exception;
};
class QEN_EXPORT UnknownAttrException : public Exception {
  using Exception::Exception;
};
/// More arguments than the constructor has.
class QEN_EXPORT UnknownArgException : public Exception {
  using Exception::Exception;
};

/// A handle through which a caller that does not know a type works on its values or objects.
/// Handles come from type objects: see `QenType::genericIf`.
class QEN_EXPORT GenericIf : public PtrInterface::Notifiee {
 public:
  struct AttributeOp {
    enum : std::int32_t {
      read = 0,
      size = 1,
      version = 2,
      contains = 3,
      equals = 100,
      write = 128,
      erase = 129,
    };

    AttributeId attributeId;
    std::int32_t operation;

    bool modifies() const { return operation >= write; }
  };

  class AttributeIteratorConst;
  class List;
  class List_;

  bool isConst() const { return isConst_; }
  virtual QenType* type() const = 0;

  /// The address of the value or object if it is of that type; else the type error.
  virtual void* voidPtrIs(Ptr<QenType const> const& type) const = 0;
  /// The same, typed. A handle that reaches nothing raises `throwOnNothing`'s error.
  template <class T>
  T& as() const {
    void* const address = voidPtrIs(typeOf<T>());
    if (!address) throwOnNothing();
    return *static_cast<T*>(address);
  }

  /// Raises the unknown-attribute error for a name that the type does not have.
  virtual AttributeId attributeId(String8 const& name) const;
  /// Performs one operation. `index` is the key, for a collection. The result may be null.
  virtual Ptr<GenericIf> attributeOp(AttributeOp const& op, Ptr<GenericIf const> const& index,
                                     Ptr<GenericIf> const& value);

  /// The text form; for a type that has none, its name in angle brackets.
  virtual String8 strRep() const;
  /// A handle with the same constant flag on the same object, or on a copy of the value.
  virtual Ptr<GenericIf> clone() const = 0;

  /// An iterator on the first entry of a collection.
  virtual AttributeIteratorConst attributeIteratorConst(AttributeId id) const;
  /// An iterator on the entry of that key, or at the end if there is none.
  virtual AttributeIteratorConst attributeIteratorKeyConst(AttributeId id,
                                                           Ptr<GenericIf const> const& key) const;
  // At the end of a walk, the member or value and the key are null, and advancing does nothing.
  bool attributeIterator_nonNull(AttributeIteratorConst const& it) const;
  Ptr<GenericIf> attributeIterator_iterObj(AttributeIteratorConst const& it) const;
  Ptr<GenericIf> attributeIterator_iterKey(AttributeIteratorConst const& it) const;
  Ptr<GenericIf> attributeIterator_iterInc(AttributeIteratorConst const& it) const;
  AttributeIteratorConst attributeIterator_iterClone(AttributeIteratorConst const& it) const;
  /// Ends the walk, as destroying the iterator does. The collection stays as it is.
  Ptr<GenericIf> attributeIterator_iterDel(AttributeIteratorConst const& it) const;

  [[noreturn]] static void throwTypeException(std::string_view name);
  [[noreturn]] static void throwConstException(std::string_view text);
  [[noreturn]] static void throwBadIndexAttrException(std::string_view name);
  [[noreturn]] static void throwOpNotSupportedException(std::string_view name,
                                                        std::int32_t operation);
  [[noreturn]] static void throwUnknownAttrException(std::string_view name);
  [[noreturn]] static void throwUnknownArgException(std::string_view name);

  /// What every operation of a handle that reaches nothing raises: the type error, with the name of
  /// the handle's type.
  [[noreturn]] void throwOnNothing() const;

  /// The address of what `handle` holds. Raises the type error `name` if there is no handle.
  static void* required(GenericIf const* handle, QenType const* type, std::string_view name);

 protected:
  explicit GenericIf(bool isConst) : isConst_(isConst) {}

  /// Raises the constant error if this handle may not perform `op`.
  void checkAllowed(AttributeOp const& op) const {
    if (isConst_ && op.modifies()) throwConstException("attempting to modify a const instance");
  }

 private:
  bool isConst_;
};

/// A position in a collection, which stays valid however the collection changes.
class QEN_EXPORT GenericIf::AttributeIteratorConst {
 public:
  /// Stands on an entry.
  class QEN_EXPORT State {
   public:
    virtual ~State() = default;
    virtual Ptr<GenericIf> key() const = 0;
    virtual Ptr<GenericIf> object() const = 0;
    /// The state on the next entry, or null.
    virtual std::shared_ptr<State const> next() const = 0;
  };

  /// Null is the end.
  explicit AttributeIteratorConst(std::shared_ptr<State const> state = nullptr)
      : state_(std::move(state)) {}

 private:
  friend GenericIf;
  mutable std::shared_ptr<State const> state_;
};

/// The arguments of a constructor, by position.
class QEN_EXPORT GenericIf::List {
 public:
  List() = default;
  List(std::initializer_list<Ptr<GenericIf>> entries) : entries_(entries) {}

  static QenType* _fwkType();
  /// The list that `handle` holds. Raises the type error "Qen::GenericIf::List_" if it holds none.
  static List const& of(GenericIf const* handle);

  std::size_t size() const { return entries_.size(); }
  void push_back(Ptr<GenericIf> entry) { entries_.push_back(std::move(entry)); }
  std::vector<Ptr<GenericIf>> const& entries() const { return entries_; }

  /// The address of one argument. Raises the type error `name` if it is missing.
  void* argument(std::size_t position, QenType const* type, std::string_view name) const;
  /// Raises the unknown-argument error `name` if there are more than `count` entries.
  void checkAtMost(std::size_t count, std::string_view name) const;

 private:
  std::vector<Ptr<GenericIf>> entries_;
};

/// The handle on a `List`.
class QEN_EXPORT GenericIf::List_ final : public GenericIf {
 public:
  explicit List_(List list = {}, bool isConst = false)
      : GenericIf(isConst), list_(std::move(list)) {}

  QenType* type() const override { return List::_fwkType(); }
  void* voidPtrIs(Ptr<QenType const> const& type) const override;
  String8 strRep() const override;
  Ptr<GenericIf> clone() const override { return make<List_>(list_, isConst()); }

 private:
  mutable List list_;
};

}  // namespace Qen

#pragma once

#include <Qen/core/Ptr.h>

#include <compare>
#include <iosfwd>
#include <string>
#include <string_view>

namespace Qen {

/// An immutable text of any bytes, NUL included. Copies share the bytes.
class QEN_EXPORT String8 {
 public:
  using IteratorConst = char const*;

  String8() = default;
  String8(std::string_view text) : data_(text.empty() ? nullptr : Data::make(text)) {}
  String8(char const* text) : String8(std::string_view(text)) {}
  String8(std::string const& text) : String8(std::string_view(text)) {}

  /// A copy of `text` that is never freed and whose copies count nothing, so that any thread may
  /// copy it at any time. For the texts of objects that live until the process ends.
  static String8 forever(std::string_view text);

  /// Valid while any copy of this text lives.
  std::string_view view() const { return data_ ? data_->view() : std::string_view(""); }
  IteratorConst begin() const { return view().data(); }
  IteratorConst end() const { return begin() + size(); }
  std::size_t size() const { return view().size(); }
  bool empty() const { return !data_; }
  /// What the bytes take on the heap, shared with every copy.
  std::size_t heapSize() const { return data_ ? sizeof(Data) + size() : 0; }

  /// A text may be a password or a key, so no error of its parser quotes it.
  static constexpr bool textHoldsSecret = true;

  /// `Qen::hashBytes` of the text, keyed with the process's seed; 0 for the empty text.
  U32 hash() const { return data_ ? data_->hash() : 0; }

  friend bool operator==(String8 const& a, String8 const& b) {
    return a.data_ == b.data_ || a.view() == b.view();
  }
  friend std::strong_ordering operator<=>(String8 const& a, String8 const& b) {
    return a.view() <=> b.view();
  }

 private:
  // The bytes follow this header in the same allocation.
  class QEN_EXPORT Data {
   public:
    static Data* make(std::string_view text);

    std::string_view view() const { return {reinterpret_cast<char const*>(this + 1), size_}; }
    U32 hash() const {
      U32 const known = hash_.load(std::memory_order_relaxed);
      return known != 0 ? known : computeHash();
    }
    void referencesInc() {
      if (!kept()) VFPtrInterface::countAdd(references_, 1);
    }
    void referencesDec() {
      if (!kept() && VFPtrInterface::countAdd(references_, ~0U) == 0) destroy();
    }
    /// From now on nothing counts or frees it. Only before any other thread can reach it.
    void keepIs() { references_ |= keptBit; }

   private:
    static constexpr U32 keptBit = 1U << 31;

    explicit Data(U32 size) : size_(size) {}
    // Read by any thread; written only by the one that holds it, unless it is kept.
    bool kept() { return std::atomic_ref(references_).load(std::memory_order_relaxed) & keptBit; }
    U32 computeHash() const;
    void destroy();

    U32 references_ = 0;
    U32 size_;
    mutable std::atomic<U32> hash_ = 0;
  };

  Ptr<Data> data_;
};

/// A text that names something. It differs from `String8` only in its type object.
class QEN_EXPORT Name : public String8 {
 public:
  using String8::String8;
  Name() = default;
  Name(String8 text) : String8(std::move(text)) {}

  static QenType* _fwkType();
};

QEN_EXPORT std::ostream& operator<<(std::ostream& stream, String8 const& text);

/// As `printf`.
[[gnu::format(printf, 1, 2)]] QEN_EXPORT String8 format(char const* pattern, ...);

/// Joins `String8`s and anything that converts to `std::string_view`.
template <class... Texts>
std::string concat(Texts const&... texts) {
  std::string joined;
  auto const append = [&joined]<class Text>(Text const& text) {
    if constexpr (std::derived_from<Text, String8>) {
      joined += text.view();
    } else {
      joined += text;
    }
  };
  (append(texts), ...);
  return joined;
}

}  // namespace Qen

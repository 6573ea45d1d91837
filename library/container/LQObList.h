// An ordered list of object references that may own its items.
#pragma once

#include "LQExport.h"  // first: a compiler older than C++20 stops there, with one error
#ifdef LIMPET_CXX20

#include <compare>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "LQClasses.h"
#include "LQObject.h"

namespace limpet {

enum TListNotification : uint8_t { lnAdded = 0, lnExtracted = 1, lnDeleted = 2 };

// Comparison for Sort: negative when the first item sorts before the second,
// 0 when equal, positive when after.
using TListSortCompare = int32_t (*)(TObject* item1, TObject* item2);

class TObjList;

// The items of a list as pointers to T, in index order (a random-access
// range): `for (TFileEntry* entry : list.Items())`. It reads the list as it
// is at each step, so it sees changes made meanwhile, and an index that has
// gone raises EListError like Get. The list decides T: it holds only T
// objects (or nulls).
template <class T>
class TListItems {
 public:
  class iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = T*;
    using difference_type = std::ptrdiff_t;
    using reference = T*;
    using pointer = void;

    iterator() noexcept = default;
    iterator(const TObjList* list, int32_t index) noexcept : FList(list), FIndex(index) {}

    T* operator*() const;
    T* operator[](difference_type n) const { return *(*this + n); }
    iterator& operator++() noexcept { ++FIndex; return *this; }
    iterator operator++(int) noexcept { iterator old = *this; ++FIndex; return old; }
    iterator& operator--() noexcept { --FIndex; return *this; }
    iterator operator--(int) noexcept { iterator old = *this; --FIndex; return old; }
    iterator& operator+=(difference_type n) noexcept { FIndex += static_cast<int32_t>(n); return *this; }
    iterator& operator-=(difference_type n) noexcept { FIndex -= static_cast<int32_t>(n); return *this; }
    friend iterator operator+(iterator it, difference_type n) noexcept { return it += n; }
    friend iterator operator+(difference_type n, iterator it) noexcept { return it += n; }
    friend iterator operator-(iterator it, difference_type n) noexcept { return it -= n; }
    friend difference_type operator-(const iterator& a, const iterator& b) noexcept {
      return static_cast<difference_type>(a.FIndex) - b.FIndex;
    }
    friend bool operator==(const iterator& a, const iterator& b) noexcept { return a.FIndex == b.FIndex; }
    friend std::strong_ordering operator<=>(const iterator& a, const iterator& b) noexcept {
      return a.FIndex <=> b.FIndex;
    }

   private:
    const TObjList* FList = nullptr;
    int32_t FIndex = 0;
  };

  explicit TListItems(const TObjList& list) noexcept : FList(&list) {}

  iterator begin() const noexcept { return iterator(FList, 0); }
  iterator end() const noexcept;
  int32_t size() const noexcept;
  bool empty() const noexcept { return size() == 0; }
  T* operator[](int32_t index) const { return begin()[index]; }

 private:
  const TObjList* FList;
};

// Indexes are 0-based. Bad indexes, counts and capacities raise EListError
// with the offending value, and leave the list unchanged. An owning list
// frees an item when it deletes it (Delete, Remove, Put over a slot, SetCount
// to a smaller count, Clear, destruction), never on Extract, Move, Exchange,
// Pack or Sort.
class LIMPET_API TObjList : public TList {
  LIMPET_CLASS(TObjList)
 public:
  static constexpr int32_t MaxListSize = 134217727;

  TObjList() noexcept : TObjList(true) {}
  explicit TObjList(bool ownsObjects) noexcept : FOwnsObjects(ownsObjects) {}
  TObjList(const TObjList&) = delete;
  TObjList& operator=(const TObjList&) = delete;
  ~TObjList() override;

  int32_t Add(TObject* item);
  void Insert(int32_t index, TObject* item);
  TObject* Get(int32_t index) const;
  void Put(int32_t index, TObject* item);
  void Delete(int32_t index);
  int32_t Remove(TObject* item);
  TObject* Extract(TObject* item);
  int32_t IndexOf(const TObject* item) const noexcept;
  int32_t FindInstanceOf(const TClass* cls, bool exact = true, int32_t startAt = 0) const;
  TObject* First() const { return Get(0); }
  TObject* Last() const { return Get(FCount - 1); }
  void Exchange(int32_t index1, int32_t index2);
  void Move(int32_t curIndex, int32_t newIndex);
  void Pack();
  TObjList* Expand();
  void Grow() override;
  void Clear() override;
  void Sort(TListSortCompare compare);

  int32_t Count() const noexcept { return FCount; }
  void SetCount(int32_t newCount);
  int32_t Capacity() const noexcept { return FCapacity; }
  void SetCapacity(int32_t newCapacity);
  TObject* Items(int32_t index) const { return Get(index); }
  void SetItems(int32_t index, TObject* item) { Put(index, item); }
  bool OwnsObjects() const noexcept { return FOwnsObjects; }
  // Every item, in order (`for (TObject* item : list)`).
  TListItems<TObject> Items() const noexcept { return TListItems<TObject>(*this); }
  TListItems<TObject>::iterator begin() const noexcept { return Items().begin(); }
  TListItems<TObject>::iterator end() const noexcept { return Items().end(); }

 protected:
  void Notify(TObject* item, TListNotification action);

 private:
  void QuickSort(int32_t l, int32_t r, TListSortCompare compare);

  TObject** FList = nullptr;
  int32_t FCount = 0;
  int32_t FCapacity = 0;
  bool FOwnsObjects;
};

template <class T>
T* TListItems<T>::iterator::operator*() const {
  return static_cast<T*>(FList->Get(FIndex));
}
template <class T>
typename TListItems<T>::iterator TListItems<T>::end() const noexcept {
  return iterator(FList, FList->Count());
}
template <class T>
int32_t TListItems<T>::size() const noexcept {
  return FList->Count();
}

}  // namespace limpet

#endif  // LIMPET_CXX20

/*
 * Wipes an entry's password when it is replaced or destroyed, and finds entries in the list by
 * name or by ID.
 */
#include "LQSecret.h"
#include "Limpet.h"

namespace limpet {

LIMPET_DEFINE_CLASS(TFileEntry, TObject)
LIMPET_DEFINE_CLASS(TFileList, TObjList)

TFileEntry::~TFileEntry() { TSecretBytes::Wipe(FPassword.data(), FPassword.size(), 0); }

void TFileEntry::SetPassword(const std::string& value) {
  // Without this guard, assigning an entry its own password would wipe the bytes before copying
  // them.
  if (&value == &FPassword) return;
  TSecretBytes::Wipe(FPassword.data(), FPassword.size(), 0);
  FPassword = value;
}

// The first entry, from index 0, that `matches`; its index goes to `index`.
template <class TMatch>
bool TFileList::FindFirst(TMatch matches, int32_t& index) const {
  // A linear scan that skips null items, so with duplicate names or IDs the lowest index wins.
  for (int32_t i = 0; i < Count(); ++i) {
    const TFileEntry* entry = GetItems(i);
    if (entry != nullptr && matches(*entry)) {
      index = i;
      return true;
    }
  }
  return false;
}

bool TFileList::Find(const std::string& name, int32_t& index) const {
  return FindFirst([&](const TFileEntry& e) { return e.Name() == name; }, index);
}

bool TFileList::Find(int32_t id, int32_t& index) const {
  return FindFirst([&](const TFileEntry& e) { return e.ID() == id; }, index);
}

}  // namespace limpet

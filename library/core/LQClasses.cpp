// TList and TStringList, the platform's lists (see LQClasses.h).
#include "LQClasses.h"

namespace limpet {

// Registers both classes and implements TStringList over a vector of string/object pairs, where
// each indexed access goes through CheckIndex, which raises EListError through TList::Error for an
// out-of-range index.
LIMPET_DEFINE_CLASS(TList, TObject)
LIMPET_DEFINE_CLASS(TStringList, TObject)

void TList::Error(const std::string& msg, int64_t data) {
  throw EListError(FormatMessage(msg, {data}));
}

void TStringList::CheckIndex(int32_t index) const {
  if (index < 0 || index >= Count()) TList::Error(SListIndexError, index);
}

int32_t TStringList::AddObject(const std::string& s, const void* object) {
  FItems.emplace_back(s, object);
  // Items are only appended, so the new one is always the last.
  return Count() - 1;
}

const std::string& TStringList::Strings(int32_t index) const {
  CheckIndex(index);
  return FItems[static_cast<size_t>(index)].first;
}

const void* TStringList::Objects(int32_t index) const {
  CheckIndex(index);
  return FItems[static_cast<size_t>(index)].second;
}

int32_t TStringList::IndexOf(const std::string& s) const {
  for (size_t i = 0; i < FItems.size(); ++i) {
    if (FItems[i].first == s) return static_cast<int32_t>(i);
  }
  // With duplicate strings, the first match wins; -1 means not found.
  return -1;
}

void TStringList::Delete(int32_t index) {
  CheckIndex(index);
  FItems.erase(FItems.begin() + index);
}

std::string TStringList::Text() const {
  std::string out;
  for (const auto& item : FItems) {
    out += item.first;
    // Every line, the last included, ends with a line feed; an empty list gives "".
    out += '\n';
  }
  return out;
}

}  // namespace limpet
